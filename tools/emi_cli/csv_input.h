// The input of submit-file: one message a line, "recipient,text", fields optionally in double quotes
// (a quote inside a quoted field written twice). A line that cannot be read whole is refused with a
// reason and never sent half-read.
#pragma once

#include <string>

namespace tavrel::cli {

struct TCsvMessage {
  std::string Recipient;
  std::string Text;
};

enum class TCsvLine { Message, Blank, Header, Bad };

// Reads one line (without its line end; a trailing CR is ignored). Message fills Out; Bad fills
// Reason with what is wrong, in plain words; Blank and Header lines are skipped by the caller.
TCsvLine ParseCsvLine(const std::string& Line, TCsvMessage& Out, std::string& Reason);

// A field for a CSV output line: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& Text);

} // namespace tavrel::cli
