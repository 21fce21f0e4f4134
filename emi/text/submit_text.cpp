#include "emi/text/submit_text.h"

#include "connection/hex.h"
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

// One character's octets in the message field and the units it takes against the limits.
struct TChunk {
  std::string Octets;
  std::size_t Units = 0;
};

// The characters of the text, each as it goes out. Binary: one octet each.
std::vector<TChunk> Chunks(std::string_view Text, TTextEncoding E, bool& Lossless) {
  std::vector<TChunk> Out;
  Lossless = true;
  if (E == TTextEncoding::Binary) {
    Out.reserve(Text.size());
    for (char C : Text) Out.push_back({std::string(1, C), 1});
    return Out;
  }
  const std::u32string Cps = Utf8ToCodePoints(Text);
  Out.reserve(Cps.size());
  for (char32_t C : Cps) {
    TChunk K;
    switch (E) {
      case TTextEncoding::Gsm:
        if (!AppendGsm(C, K.Octets)) {
          K.Octets = "?";
          Lossless = false;
        }
        K.Units = K.Octets.size();
        break;
      case TTextEncoding::Latin1: {
        bool One = true;
        K.Octets = CodePointsToLatin1(std::u32string_view(&C, 1), &One);
        Lossless = Lossless && One;
        // The SMSC turns the text into the GSM alphabet: count what it will send.
        const int Septets = GsmSeptets(C);
        K.Units = Septets == 0 ? 1 : static_cast<std::size_t>(Septets);
        break;
      }
      default:
        K.Octets = CodePointsToUtf16BE(std::u32string_view(&C, 1));
        K.Units = K.Octets.size() / 2;
        break;
    }
    Out.push_back(std::move(K));
  }
  return Out;
}

TTextEncoding Resolve(std::string_view Text, TEncodingChoice Choice) {
  switch (Choice) {
    case TEncodingChoice::Gsm: return TTextEncoding::Gsm;
    case TEncodingChoice::Ucs2: return TTextEncoding::Ucs2;
    case TEncodingChoice::Latin1: return TTextEncoding::Latin1;
    case TEncodingChoice::Binary: return TTextEncoding::Binary;
    case TEncodingChoice::Auto: break;
  }
  return FitsGsm(Utf8ToCodePoints(Text)) ? TTextEncoding::Gsm : TTextEncoding::Ucs2;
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
  TSubmitText R;
  R.Encoding = Resolve(Text, O.Encoding);
  const std::vector<TChunk> Cs = Chunks(Text, R.Encoding, R.Lossless);
  for (const auto& C : Cs) R.Units += C.Units;
  const TLimits L = LimitsOf(R.Encoding);
  if (R.Units <= L.Single) {
    std::string Octets;
    for (const auto& C : Cs) Octets += C.Octets;
    R.Parts.push_back(MakePart(R.Encoding, Octets, ""));
    return R;
  }
  // Cut before the character that would overflow the part: an escape pair or a surrogate pair is one
  // chunk and never straddles two parts.
  const std::size_t PerPart = O.Reference16 ? L.Part16 : L.Part8;
  std::vector<std::string> Pieces(1);
  std::size_t Units = 0;
  for (const auto& C : Cs) {
    if (Units + C.Units > PerPart) {
      Pieces.emplace_back();
      Units = 0;
    }
    Pieces.back() += C.Octets;
    Units += C.Units;
  }
  const std::size_t Max = static_cast<std::size_t>(O.MaxParts < 1 ? 1 : O.MaxParts > 255 ? 255 : O.MaxParts);
  if (Pieces.size() > Max)
    throw ETextError("The text needs " + std::to_string(Pieces.size()) + " parts, more than the " +
                     std::to_string(Max) + " allowed");
  TConcatInfo Info;
  Info.Reference = O.Reference16 ? O.Reference : static_cast<std::uint16_t>(O.Reference & 0xFF);
  Info.Reference16 = O.Reference16;
  Info.Total = static_cast<std::uint8_t>(Pieces.size());
  for (std::size_t I = 0; I < Pieces.size(); ++I) {
    Info.Sequence = static_cast<std::uint8_t>(I + 1);
    R.Parts.push_back(MakePart(R.Encoding, Pieces[I], BuildConcatUdh(Info)));
  }
  return R;
}

} // namespace tavrel
