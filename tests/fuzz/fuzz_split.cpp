// Fuzz target: the text layer's encoder of outgoing texts (EncodeSubmitText). The first three octets
// of the input choose the options (encoding, 16-bit references, the part limit, the reference); the
// rest is the text, UTF-8 or not.
//
// What must hold: nothing but ETextError escapes; a text goes out in at most MaxParts parts (one when
// it fits one message); each part fits one short message, its header included (160 septets, or 140
// octets); a split text's parts carry one concatenation element each, with the reference, the total
// and their place; decoded as a handset decodes them (the incoming text decoder) and joined, the parts
// give back the text when the encoder says nothing was replaced and the text was valid UTF-8 (for the
// binary encoding: any octets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emi/hex.h"
#include "emi/text/gsm_alphabet.h"
#include "emi/text/incoming_text.h"
#include "emi/text/submit_text.h"
#include "emi/text/text_error.h"
#include "emi/text/udh.h"
#include "emi/text/unicode.h"
#include "emi/text/xser.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Septets the SMSC sends for Latin-1 octets: a character outside the GSM alphabet becomes one "?".
std::size_t Latin1Septets(std::string_view octets) {
  std::size_t n = 0;
  for (char32_t c : Latin1ToCodePoints(octets)) n += GsmSeptets(c) == 0 ? 1 : static_cast<std::size_t>(GsmSeptets(c));
  return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const TEncodingChoice kChoices[] = {TEncodingChoice::Auto, TEncodingChoice::Gsm, TEncodingChoice::Ucs2,
                                             TEncodingChoice::Latin1, TEncodingChoice::Binary};
  TTextOptions o;
  o.Encoding = kChoices[(data[0] & 0x7F) % 5];
  o.Reference16 = (data[0] & 0x80) != 0;
  o.MaxParts = static_cast<int>(data[1]) - 1 + (data[1] == 0xFF ? 64 : 0);  // -1 .. 318
  o.Reference = static_cast<std::uint16_t>(data[2] * 257);
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

  TSubmitText r;
  try {
    r = EncodeSubmitText(text, o);
  } catch (const ETextError&) {
    return 0;  // more parts than allowed
  }

  const std::size_t n = r.Parts.size();
  Check(n >= 1 && (n == 1 || (n <= static_cast<std::size_t>(o.MaxParts) && n <= 255)));
  std::string joined;
  for (std::size_t i = 0; i < n; ++i) {
    const TSubmitTextPart& p = r.Parts[i];
    const TXSerText x = ReadXSerText(p.XSer);
    Check(x.Valid);
    const std::string octets = HexToStr(p.Msg);
    const std::size_t udh = x.Udh.size();
    switch (r.Encoding) {
      case TTextEncoding::Gsm:  // one septet per octet, after a header padded to whole septets
        Check((udh * 8 + 6) / 7 + octets.size() <= 160);
        break;
      case TTextEncoding::Latin1:
        Check((udh * 8 + 6) / 7 + Latin1Septets(octets) <= 160);
        break;
      default:
        Check(udh + octets.size() <= 140);
    }
    TConcatInfo c;
    if (n == 1) {
      Check(udh == 0);
    } else {
      Check(FindConcat(x.Udh, c));
      Check(c.Total == n && c.Sequence == i + 1 && c.Reference16 == o.Reference16);
      Check(c.Reference == (o.Reference16 ? o.Reference : (o.Reference & 0xFF)));
    }
    TIncomingOptions in;
    in.Latin1Text = r.Encoding == TTextEncoding::Latin1;
    const TIncomingText t = DecodeIncomingText(p.MT, p.Msg, p.XSer, in);
    Check(t.Valid && t.Encoding == r.Encoding);
    joined += t.Text;
  }
  const bool utf8 = CodePointsToUtf8(Utf8ToCodePoints(text)) == text;
  if (r.Lossless && (r.Encoding == TTextEncoding::Binary || utf8)) Check(joined == text);
  return 0;
}
