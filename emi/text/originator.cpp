/*
 * Maps a sender to the OAdC and OTOA fields and back. Encoding tries the numeric forms first and
 * treats what remains as a name, raising when it cannot be sent faithfully. Decoding is lenient
 * instead: whatever does not unpack is returned as the raw OAdC.
 */
#include "emi/text/originator.h"

#include "emi/hex.h"
#include "emi/text/gsm_alphabet.h"
#include "emi/text/septets.h"
#include "emi/text/text_error.h"
#include "emi/text/unicode.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

// Empty counts as no digits, so a lone "+" is rejected below and a lone "#" is encoded as a name.
bool AllDigits(std::string_view S) {
  if (S.empty()) return false;
  for (char C : S)
    if (C < '0' || C > '9') return false;
  return true;
}

} // namespace

TOriginatorFields EncodeOriginator(std::string_view Sender) {
  TOriginatorFields F;
  if (Sender.empty()) return F;
  // A number goes out as its digits in OAdC, which holds 16 at most: a longer one would be cut or
  // refused by the SMSC, never delivered from the number meant.
  const std::string_view Digits = Sender[0] == '#' || Sender[0] == '+' ? Sender.substr(1) : Sender;
  // Checked before the branches, so that one test covers the plain, "#" and "+" forms.
  if (AllDigits(Digits) && Digits.size() > MaxOriginatorDigits)
    throw ETextError("The sender number " + QuotedExcerpt(Sender) + " has more than 16 digits");
  if (AllDigits(Sender)) {
    F.OAdC = std::string(Sender);
    return F;
  }
  if (Sender[0] == '#' && AllDigits(Sender.substr(1))) {
    F.OAdC = std::string(Sender.substr(1));
    return F;
  }
  if (Sender[0] == '+') {
    if (!AllDigits(Sender.substr(1)))
      throw ETextError("The sender " + QuotedExcerpt(Sender) + " is neither an international number nor a name");
    F.OAdC = std::string(Sender.substr(1));
    F.OTOA = std::string(OtoaInternational);
    return F;
  }
  bool Lossless = false;
  const std::string Septets = CodePointsToGsm(Utf8ToCodePoints(Sender), &Lossless);
  if (!Lossless)
    throw ETextError("The sender name " + QuotedExcerpt(Sender) + " has characters outside the GSM alphabet");
  if (Septets.size() > MaxAlphanumericSeptets)
    throw ETextError("The sender name " + QuotedExcerpt(Sender) + " is longer than 11 characters");
  // "ALPHA@NUM" has 9 septets: (63 + 3) / 4 = 16, the leading 0x10.
  const char Count = static_cast<char>((7 * Septets.size() + 3) / 4);
  F.OAdC = StrToHex(std::string(1, Count) + PackSeptets(Septets));
  F.OTOA = std::string(OtoaAlphanumeric);
  return F;
}

std::string DecodeOriginator(std::string_view OAdC, std::string_view OTOA) {
  if (OTOA == OtoaInternational && AllDigits(OAdC)) return "+" + std::string(OAdC);
  if (OTOA != OtoaAlphanumeric) return std::string(OAdC);
  std::string Octets;
  try {
    Octets = HexToStr(OAdC);
  } catch (const EConvertError&) {
    return std::string(OAdC);
  }
  if (Octets.empty()) return std::string(OAdC);
  const std::size_t SemiOctets = static_cast<unsigned char>(Octets[0]);
  // Rounding down recovers the count: 16 * 4 / 7 = 9.
  const std::size_t Septets = SemiOctets * 4 / 7;
  const std::string_view Packed = std::string_view(Octets).substr(1);
  // The count comes from the message, so it is checked against the octets present: 8 octets hold 9
  // septets, but 7 hold only 8 and the OAdC is returned undecoded.
  if (Septets == 0 || Packed.size() * 8 / 7 < Septets) return std::string(OAdC);
  return CodePointsToUtf8(GsmToCodePoints(UnpackSeptets(Packed, Septets)));
}

} // namespace tavrel
