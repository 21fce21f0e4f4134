// A text as a host writes it (UTF-8) turned into the text fields of one or more operations 51: MT,
// NB, AMsg/TMsg and XSer, split into concatenated parts when it is too long for one message.
//
//   encoding  MT  message field                     one message    per part (8-bit / 16-bit ref)
//   gsm       3   AMsg: GSM septets, one per octet  160 septets    153 / 152
//   latin1    3   AMsg: Latin-1 octets              160            153 / 152
//   ucs2      4   TMsg: UTF-16BE, XSer DCS 08       70 units       67 / 66
//   binary    4   TMsg: the octets, XSer DCS 04     140 octets     134 / 133
//
// A part never ends between an escape and its character, nor between the two halves of a surrogate
// pair. A split message carries the concatenation header in XSer type 01 (IEI 00, or 08 with 16-bit
// references), before the DCS item. NB is the number of bits of TMsg, the header not included.
// Pure: no I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emi/text/dcs.h"

namespace tavrel {

enum class TEncodingChoice {
  Auto,    // the GSM alphabet when every character fits, else UCS2
  Gsm,     // characters outside the alphabet become "?"
  Ucs2,
  Latin1,  // for SMSCs that take Latin-1 text; characters above U+00FF become "?"
  Binary,  // the text's octets as they are
};

// "auto", "gsm", "ucs2", "latin1", "binary"; false for anything else.
bool ParseEncodingChoice(std::string_view Name, TEncodingChoice& Choice);

struct TTextOptions {
  TEncodingChoice Encoding = TEncodingChoice::Auto;
  int MaxParts = 6;               // a text that needs more is refused; 1 disables splitting
  bool Reference16 = false;       // concatenation with 16-bit references (IEI 08)
  std::uint16_t Reference = 0;    // of a split message; see TConcatReferences
};

struct TSubmitTextPart {
  std::string MT;    // "3" or "4"
  std::string NB;    // MT 4 only
  std::string Msg;   // AMsg or TMsg, hexadecimal
  std::string XSer;  // hexadecimal; "" when there is nothing to say
};

struct TSubmitText {
  TTextEncoding Encoding = TTextEncoding::Gsm;
  bool Lossless = true;   // false when a forced gsm or latin1 replaced characters with "?"
  std::size_t Units = 0;  // septets, octets or UTF-16 units of the whole text
  std::vector<TSubmitTextPart> Parts;  // at least one
};

// Text is UTF-8 (the octets themselves for binary). Raises ETextError when the text needs more
// parts than Options.MaxParts allows (or than 255).
TSubmitText EncodeSubmitText(std::string_view Text, const TTextOptions& Options);
// The same, the concatenation reference of a split text taken from Reference (called once, and only
// when the text is split) instead of Options.Reference.
TSubmitText EncodeSubmitText(std::string_view Text, const TTextOptions& Options,
                             const std::function<std::uint16_t()>& Reference);

} // namespace tavrel
