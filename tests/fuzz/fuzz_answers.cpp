// Fuzz target: how the engine reads the answers to its own requests (results of 51, 60, 31 and the
// others): the frame's header and verdict (ParseFrame into a TEmiFrame), the routing to the request
// waiting under the answer's TRN and OT, a NAK's code and its text, an ACK's SM field and the SMSC's
// time stamp in it. The first two octets of the input are an OT (a usual one, or any) and a TRN; the
// rest is the answer's data, sent as a result with a right LEN and checksum. The whole input is also
// read as a frame, and as a time stamp.
//
// What must hold: only EConvertError escapes ParseFrame (a TRN or OT that is not a number), nothing
// escapes the rest; a result built with a TRN, OT and data parses back to them, exactly; both ways of
// parsing a body agree; a request is offered only a result with exactly its TRN and OT, and Route says
// whether it took it; the text of any NAK code is short and not empty; AckSM is the data's third
// field; a time stamp is 0 or a date of 2000..2099 and a time of whole seconds, and one written in
// digits is read as the date and time those digits say (a part that is no valid date or time counts 0).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emi/emi_error.h"
#include "emi/format.h"
#include "emi/frame.h"
#include "emi/frame_reader.h"
#include "emi/request_table.h"
#include "emi/submit_fields.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class TOwner final : public TRequestOwner {
public:
  bool Takes = false;
  int Offers = 0;
  bool TakeAnswer(const TEmiFrame&) override {
    ++Offers;
    return Takes;
  }
};

bool Digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int Two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Stamp as EMIToDateTime read it from Text (DDMMYYhhmm, DDMMYYhhmmss).
void CheckStamp(std::string_view text, TDateTime stamp) {
  Check(std::isfinite(stamp) && stamp >= 0);
  int year, month, day, hour, minute, second, msec;
  DecodeDate(stamp, year, month, day);
  DecodeTime(stamp, hour, minute, second, msec);
  if (stamp >= 1) Check(year >= 2000 && year <= 2099);
  Check(msec == 0);
  if (text.size() < 10 || !Digits(text.substr(0, 10))) return;
  int ss = 0;
  if (text.size() >= 12 && Digits(text.substr(10, 2))) ss = Two(text, 10);
  else if (text.size() != 10) return;
  TDateTime part;
  if (TryEncodeDate(2000 + Two(text, 4), Two(text, 2), Two(text, 0), part))
    Check(year == 2000 + Two(text, 4) && month == Two(text, 2) && day == Two(text, 0));
  else
    Check(stamp < 1);
  if (TryEncodeTime(Two(text, 6), Two(text, 8), ss, 0, part))
    Check(hour == Two(text, 6) && minute == Two(text, 8) && second == ss);
  else
    Check(stamp == std::floor(stamp));
}

void CheckAnswer(const TEmiFrame& f, std::uint8_t heldTRN, std::uint8_t heldOT, bool takes) {
  if (f.Verdict == 'N') {
    const std::string text = EMIErrorText(f.NakCode);
    Check(!text.empty() && text.size() <= 255);
  }
  const std::string_view sm = AckSM(f.Data);
  Check(sm == GetField(f.Data, 2));
  Check(sm.empty() || (sm.data() >= f.Data.data() && sm.data() + sm.size() <= f.Data.data() + f.Data.size()));
  const std::size_t colon = sm.find(':');
  const TDateTime stamp = SubmitAckTimeStamp(f.Data);
  if (colon == std::string_view::npos) Check(stamp == 0);
  else CheckStamp(sm.substr(colon + 1), stamp);

  TOwner owner;
  owner.Takes = takes;
  TRequestTable table;
  Check(table.Hold(heldTRN, heldOT, owner));
  const bool mine = f.Result && f.Exact && f.TRN == heldTRN && f.OT == heldOT;
  Check(table.Route(f) == (mine && takes));
  Check(owner.Offers == (mine ? 1 : 0));
  table.EndBatch();
  table.Detach(owner);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::uint8_t kOTs[] = {51, 60, 31, 30, 52, 53, 54, 55};
  const std::uint8_t ot = data[0] < 0xC0 ? kOTs[data[0] % 8] : data[0];
  const std::uint8_t trn = data[1];
  const std::string answer(input.substr(2));
  const bool takes = (data[1] & 1) != 0;

  const std::string wire = BuildFrame(ot, trn, 1, answer);
  std::string body;
  Check(ValidateFrame(wire, body) == TFrameVerdict::Ok);
  TEmiFrame f;
  ParseFrame(body, f);
  Check(f.Result && f.Exact && f.OT == ot && f.TRN == trn && f.Body == body);
  Check(f.Data == (answer.find_first_not_of('/') == std::string::npos ? std::string() : answer + "/"));
  std::uint8_t ot2 = 0, trn2 = 0;
  bool result2 = false;
  std::string data2;
  ParseFrame(body, ot2, trn2, result2, data2);
  Check(ot2 == f.OT && trn2 == f.TRN && result2 == f.Result && data2 == f.Data);
  CheckAnswer(f, trn, (data[0] & 2) ? ot : static_cast<std::uint8_t>(ot + 1), takes);

  // The input as a frame from the wire.
  std::string rawBody;
  if (ValidateFrame(input, rawBody) == TFrameVerdict::Ok) {
    TEmiFrame g;
    bool parsed = true;
    try {
      ParseFrame(rawBody, g);
    } catch (const EConvertError&) {
      parsed = false;  // dropped by the reader as a frame it cannot read
    }
    if (parsed) {
      ParseFrame(rawBody, ot2, trn2, result2, data2);
      Check(ot2 == g.OT && trn2 == g.TRN && result2 == g.Result && data2 == g.Data);
      CheckAnswer(g, g.TRN, g.OT, takes);
    }
  }

  CheckStamp(input, EMIToDateTime(input));
  return 0;
}
