// Ctrl-C and SIGTERM for tavrel-cli: the first asks the run to stop (it finishes what is in flight
// and closes its files), the second ends the process at once. Everything submit-file has written is
// already with the operating system then, so ending at once loses no result.
#pragma once

#include <atomic>

namespace tavrel::cli {

// Stop must live as long as the process. Installs the handlers once.
void InstallStopSignals(std::atomic<bool>& Stop);

} // namespace tavrel::cli
