// The text of an incoming operation 52 (or of the 51 a simulator receives): decoded by MT and by
// the data coding scheme in XSer, the user data header kept.
//
//   MT 3: AMsg in the GSM alphabet, one septet per octet (Latin-1 when the SMSC is set up for it)
//   MT 4: TMsg by its DCS: UCS2 decoded from UTF-16BE; anything else stays binary
//   MT 2 (numeric) and others: the field as it came
//
// Never raises: a field that is not hexadecimal is kept as it came (Valid false), an XSer or a UDH
// that cannot be read leaves the text undivided.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "emi/text/dcs.h"
#include "emi/text/udh.h"

namespace tavrel {

struct TIncomingOptions {
  bool Latin1Text = false;  // MT 3 text is Latin-1, not the GSM alphabet
};

struct TIncomingText {
  TTextEncoding Encoding = TTextEncoding::Gsm;
  std::string Text;      // UTF-8; the octets themselves when Binary
  std::string Udh;       // with its UDHL octet; "" for none
  bool HasDcs = false;
  std::uint8_t Dcs = 0;
  bool Concatenated = false;  // Concat holds the part's place
  TConcatInfo Concat;
  bool Valid = true;     // the message field and XSer were readable
};

TIncomingText DecodeIncomingText(std::string_view MT, std::string_view MsgField, std::string_view XSer,
                                 const TIncomingOptions& Options = {});

// The text fields of an operation 51 or 52 read from its data string (fields numbered from AdC),
// with the originator decoded (OTOA 5039 unpacked, 1139 with "+").
struct TIncomingMessage {
  std::string Recipient;  // AdC as it came
  std::string Sender;     // UTF-8
  bool AlphanumericSender = false;
  TIncomingText Text;
};
TIncomingMessage DecodeIncomingMessage(std::string_view Data, const TIncomingOptions& Options = {});

} // namespace tavrel
