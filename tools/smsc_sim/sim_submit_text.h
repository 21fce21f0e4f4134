// The text of the submits (51) a client sends, decoded the way a handset would show it: GSM, UCS2,
// Latin-1 when asked, concatenated parts joined, alphanumeric and international senders. The
// simulator logs one line per submit and one per message once all of its parts are in:
//
//   part 1/2 ref 42 from "MyShop" to 4915199999999 (ucs2)
//   text from "MyShop" to 4915199999999 (ucs2, 2 parts, 71 characters) utf8=D094...: ДД...
//
// utf8= is the text's octets in hexadecimal, for scripts that compare exactly; the text after ": "
// has control characters escaped so that a client cannot write to the terminal. An incomplete message
// is logged as such when its time-out passes (checked at each submit) or when Flush is called.
//
// Thread contract: every member may be called from any thread (one lock inside).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "emi/text/concat_reassembler.h"
#include "emi/text/incoming_text.h"

namespace tavrel {

// One message as the simulator decoded it, in the order they were completed.
struct TSimSubmitText {
  int Connection = 0;
  std::string Recipient;
  std::string Sender;  // UTF-8
  std::string Encoding;  // "gsm", "ucs2", "latin1", "binary"
  std::string Text;    // UTF-8 (the octets for binary)
  int Parts = 1;
  bool Complete = true;
};

class TSimSubmitTexts {
public:
  explicit TSimSubmitTexts(TReassemblyLimits Limits = {}) : FParts(Limits) {}

  // Data is the data string of a 51 (AdC first). Returns the log lines it gives.
  std::vector<std::string> Read(int Connection, std::string_view Data, std::uint64_t NowMs);
  // Every incomplete message, as log lines.
  std::vector<std::string> Flush();
  // The newest MaxTexts messages.
  std::vector<TSimSubmitText> Texts() const;
  static constexpr std::size_t MaxTexts = 10000;

  // Text fit for a log line: printable characters as they are, controls as \n, \r, \xHH or \uHHHH
  // (VisibleText).
  static std::string ForLog(std::string_view Utf8);

private:
  struct TPart {
    int Connection;
    TIncomingMessage Message;
  };
  using TSet = TConcatReassembler<TPart>::TSet;
  std::string Complete(const TSet& Set);

  mutable std::mutex FLock;  // guards everything below
  TConcatReassembler<TPart> FParts;
  std::deque<TSimSubmitText> FTexts;
};

} // namespace tavrel

namespace tavrel {

struct TSimFrame;

// The log lines of a frame the simulator received: those of Texts.Read for a valid 51, none for
// anything else.
std::vector<std::string> SimSubmitTextLines(TSimSubmitTexts& Texts, const TSimFrame& Frame);

} // namespace tavrel
