// Text from the network printed on a terminal: whatever a sender puts in an SMS is shown, not obeyed.
#include <gtest/gtest.h>

#include <string>

#include "emi/text/visible_text.h"

namespace tavrel {
namespace {

struct TCase {
  const char* Why;
  // Held as std::string so that a row can contain a NUL; that row passes its length, 6, or the
  // input would end after "a\tb".
  std::string In;
  std::string Out;
};

TEST(VisibleText, WhatCouldSteerATerminalIsShownAsAnEscape) {
  // Some literals are split because a hex escape takes every hex digit after it: "\xa8" "b" would
  // otherwise read as \xa8b.
  const TCase cases[] = {
      {"plain text and other scripts stay", "Grüße, Привет, 你好 🙂", "Grüße, Привет, 你好 🙂"},
      {"a window title (OSC)", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"clear screen and colour (CSI)", "\x1b[2J\x1b[31mred", "\\x1B[2J\\x1B[31mred"},
      {"a forged second line", "hi\nmessage from 4477 (gsm): forged", "hi\\nmessage from 4477 (gsm): forged"},
      {"carriage return over the line", "ok\rforged", "ok\\rforged"},
      {"tab, NUL and DEL", std::string("a\tb\0c\x7f", 6), "a\\tb\\x00c\\x7F"},
      {"C1 CSI (U+009B)", "\xc2\x9b" "2J", "\\u009B2J"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"bidi override and isolate", "\xe2\x80\xae" "txt.exe\xe2\x81\xa6", "\\u202Etxt.exe\\u2066"},
      {"octets that are not UTF-8", "caf\xe9 \xff\xc3", "caf\\xE9 \\xFF\\xC3"},
      {"a real replacement character stays", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"the backslash, so that no escape is ambiguous", "C:\\x1B", "C:\\\\x1B"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and Why tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(VisibleText(c.In), c.Out) << c.Why;
}

} // namespace
} // namespace tavrel
