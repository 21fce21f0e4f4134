// A metrics file for node_exporter's textfile collector, which may read it at any moment: the new
// text goes to a temporary file in the same folder (PATH.tmp: not a *.prom name, so the collector
// skips it), which is then renamed over PATH. A rename within one file system replaces the file in
// one step: a reader opens either the old text or the new one, never a part of either.
#pragma once

#include <string>

namespace tavrel::cli {

// Raises EOutputFile (durable_file.h) naming the file and the system's reason.
void ReplaceFileAtomically(const std::string& Path, const std::string& Text);

} // namespace tavrel::cli
