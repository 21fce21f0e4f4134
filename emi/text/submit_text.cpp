#include "emi/text/submit_text.h"

#include "emi/hex.h"
#include "emi/text/gsm_alphabet.h"
#include "emi/text/text_error.h"
#include "emi/text/udh.h"
#include "emi/text/unicode.h"
#include "emi/text/xser.h"

namespace tavrel {

namespace {

struct TLimits {
  std::size_t Single, Part8, Part16;
};

TLimits LimitsOf(TTextEncoding E) {
  switch (E) {
    case TTextEncoding::Ucs2: return {70, 67, 66};
    case TTextEncoding::Binary: return {140, 134, 133};
    default: return {160, 153, 152};
  }
}

// The units a character takes against the limits: septets (an escape pair is two), octets, UTF-16
// units. Latin-1 text is counted in the septets the SMSC will turn it into.
std::size_t UnitsOf(char32_t C, TTextEncoding E) {
  switch (E) {
    case TTextEncoding::Gsm: {
      const int Septets = GsmSeptets(C);
      return Septets == 0 ? 1 : static_cast<std::size_t>(Septets);  // "?" in its place
    }
    case TTextEncoding::Latin1: {
      const int Septets = GsmSeptets(C);
      return Septets == 0 ? 1 : static_cast<std::size_t>(Septets);
    }
    default:
      return static_cast<std::size_t>(Utf16Units(C));
  }
}

// Appends the octets of one character as the message field carries it; false when it had to be
// replaced by "?".
bool AppendChar(char32_t C, TTextEncoding E, std::string& Out) {
  switch (E) {
    case TTextEncoding::Gsm:
      if (AppendGsm(C, Out)) return true;
      Out.push_back('?');
      return false;
    case TTextEncoding::Latin1:
      Out.push_back(C <= 0xFF ? static_cast<char>(C) : '?');
      return C <= 0xFF;
    default:
      if (C > 0xFFFF) {
        const char32_t V = C - 0x10000;
        const unsigned Hi = 0xD800 + static_cast<unsigned>(V >> 10), Lo = 0xDC00 + static_cast<unsigned>(V & 0x3FF);
        Out.push_back(static_cast<char>(Hi >> 8));
        Out.push_back(static_cast<char>(Hi & 0xFF));
        Out.push_back(static_cast<char>(Lo >> 8));
        Out.push_back(static_cast<char>(Lo & 0xFF));
      } else {
        const unsigned U = (C >= 0xD800 && C <= 0xDFFF) ? 0xFFFD : static_cast<unsigned>(C);
        Out.push_back(static_cast<char>(U >> 8));
        Out.push_back(static_cast<char>(U & 0xFF));
      }
      return true;
  }
}

TTextEncoding Resolve(std::u32string_view Text, TEncodingChoice Choice) {
  switch (Choice) {
    case TEncodingChoice::Gsm: return TTextEncoding::Gsm;
    case TEncodingChoice::Ucs2: return TTextEncoding::Ucs2;
    case TEncodingChoice::Latin1: return TTextEncoding::Latin1;
    case TEncodingChoice::Binary: return TTextEncoding::Binary;
    case TEncodingChoice::Auto: break;
  }
  return FitsGsm(Text) ? TTextEncoding::Gsm : TTextEncoding::Ucs2;
}

TSubmitTextPart MakePart(TTextEncoding E, const std::string& Octets, const std::string& Udh) {
  TSubmitTextPart P;
  std::vector<TXSerItem> XSer;
  if (!Udh.empty()) XSer.push_back({XSerUdh, Udh});
  if (E == TTextEncoding::Ucs2 || E == TTextEncoding::Binary) {
    P.MT = "4";
    P.NB = std::to_string(Octets.size() * 8);
    XSer.push_back({XSerDcs, std::string(1, static_cast<char>(E == TTextEncoding::Ucs2 ? DcsUcs2 : Dcs8Bit))});
  } else {
    P.MT = "3";
  }
  P.Msg = StrToHex(Octets);
  P.XSer = BuildXSer(XSer);
  return P;
}

} // namespace

bool ParseEncodingChoice(std::string_view Name, TEncodingChoice& Choice) {
  static const struct {
    std::string_view Name;
    TEncodingChoice Choice;
  } Names[] = {{"auto", TEncodingChoice::Auto},     {"gsm", TEncodingChoice::Gsm},
               {"ucs2", TEncodingChoice::Ucs2},     {"latin1", TEncodingChoice::Latin1},
               {"binary", TEncodingChoice::Binary}};
  for (const auto& N : Names)
    if (N.Name == Name) {
      Choice = N.Choice;
      return true;
    }
  return false;
}

TSubmitText EncodeSubmitText(std::string_view Text, const TTextOptions& O) {
  return EncodeSubmitText(Text, O, [&O] { return O.Reference; });
}

TSubmitText EncodeSubmitText(std::string_view Text, const TTextOptions& O,
                             const std::function<std::uint16_t()>& Reference) {
  TSubmitText R;
  // Binary: one octet per "character"; otherwise the code points of the UTF-8 text.
  const bool Binary = O.Encoding == TEncodingChoice::Binary;
  const std::u32string Cps = Binary ? std::u32string() : Utf8ToCodePoints(Text);
  // A NUL is no character of the GSM alphabet: left to the automatic choice it would turn the whole
  // text into UCS2 (half the characters per part) for what is almost always the end of a C string
  // carried along. It goes out only where the caller asked for UCS2.
  if (O.Encoding == TEncodingChoice::Auto && Cps.find(U'\0') != std::u32string::npos)
    throw ETextError("the text holds a NUL character (U+0000); choose the UCS2 encoding to send it as it stands");
  R.Encoding = Binary ? TTextEncoding::Binary : Resolve(Cps, O.Encoding);
  const std::size_t Count = Binary ? Text.size() : Cps.size();
  if (Binary) R.Units = Text.size();
  else
    for (char32_t C : Cps) R.Units += UnitsOf(C, R.Encoding);
  const TLimits L = LimitsOf(R.Encoding);
  const bool Split = R.Units > L.Single;
  const std::size_t PerPart = !Split ? L.Single : O.Reference16 ? L.Part16 : L.Part8;
  // Cut before the character that would overflow the part: an escape pair or a surrogate pair is one
  // character and never straddles two parts.
  std::vector<std::string> Pieces(1);
  std::size_t Units = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::size_t U = Binary ? 1 : UnitsOf(Cps[I], R.Encoding);
    if (Units + U > PerPart) {
      Pieces.emplace_back();
      Units = 0;
    }
    if (Binary) Pieces.back().push_back(Text[I]);
    else if (!AppendChar(Cps[I], R.Encoding, Pieces.back())) R.Lossless = false;
    Units += U;
  }
  if (!Split) {
    R.Parts.push_back(MakePart(R.Encoding, Pieces[0], ""));
    return R;
  }
  const std::size_t Max = static_cast<std::size_t>(O.MaxParts < 1 ? 1 : O.MaxParts > 255 ? 255 : O.MaxParts);
  if (Pieces.size() > Max)
    throw ETextError("The text needs " + std::to_string(Pieces.size()) + " parts, more than the " +
                     std::to_string(Max) + " allowed");
  const std::uint16_t Ref = Reference();
  TConcatInfo Info;
  Info.Reference = O.Reference16 ? Ref : static_cast<std::uint16_t>(Ref & 0xFF);
  Info.Reference16 = O.Reference16;
  Info.Total = static_cast<std::uint8_t>(Pieces.size());
  for (std::size_t I = 0; I < Pieces.size(); ++I) {
    Info.Sequence = static_cast<std::uint8_t>(I + 1);
    R.Parts.push_back(MakePart(R.Encoding, Pieces[I], BuildConcatUdh(Info)));
  }
  return R;
}

} // namespace tavrel
