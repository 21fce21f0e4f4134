/*
 * Walks the text with Utf8Next, one character at a time, and copies its octets or writes an
 * escape. Malformed octets are caught first. \n, \r and \t are tested before SteersTerminal, which
 * matches them too and would give \x0A, \x0D and \x09.
 */
#include "emi/text/visible_text.h"

#include <cstdio>

#include "emi/text/unicode.h"

namespace tavrel {

namespace {

bool SteersTerminal(char32_t C) {
  return C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F) || C == 0x2028 || C == 0x2029 ||
         (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069);
}

void AppendEscape(std::string& Out, const char* Format, unsigned Value) {
  char B[12];
  std::snprintf(B, sizeof B, Format, Value);
  Out += B;
}

} // namespace

std::string VisibleText(std::string_view S) {
  std::string Out;
  Out.reserve(S.size());
  char32_t C;
  for (std::size_t I = 0, N; I < S.size(); I += N) {
    N = Utf8Next(S, I, C);
    // U+FFFD from the decoder means a malformed sequence unless its octets spell U+FFFD itself.
    if (C == ReplacementChar && S.substr(I, N) != "\xEF\xBF\xBD") {
      for (std::size_t K = I; K < I + N; ++K) AppendEscape(Out, "\\x%02X", static_cast<unsigned char>(S[K]));
    } else if (C == '\\') {
      Out += "\\\\";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (SteersTerminal(C)) {
      AppendEscape(Out, C < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(C));
    } else {
      Out.append(S.substr(I, N));
    }
  }
  return Out;
}

} // namespace tavrel
