// Text from the network made safe to print: a terminal (or a log read on one) must show what an SMS
// or a frame held, never obey it. An SMSC, or anyone who can send an SMS, chooses these bytes: an
// escape sequence can retitle the window, clear the screen or recolour output, and a line break or
// a bidirectional override can forge or reorder whole lines.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// Utf8 with every character that steers a terminal written as a visible escape: the C0 controls
// and DEL as \n, \r, \t or \xHH, the C1 controls, the line and paragraph separators and the
// bidirectional embeddings, overrides and isolates as \uHHHH, an octet that is not part of a UTF-8
// character as \xHH, and the backslash itself as \\ (so that an escape is never ambiguous). All
// other characters stay as they are.
std::string VisibleText(std::string_view Utf8);

} // namespace tavrel
