#include "emi/text/dcs.h"

namespace tavrel {

TTextEncoding EncodingOfDcs(std::uint8_t Dcs) {
  const unsigned Group = Dcs >> 4;
  if (Group <= 0x7) {
    // General data coding (00xx) and automatic deletion (01xx): bit 5 compressed, bits 3-2 alphabet.
    if (Dcs & 0x20) return TTextEncoding::Binary;
    switch ((Dcs >> 2) & 0x3) {
      case 0: return TTextEncoding::Gsm;
      case 2: return TTextEncoding::Ucs2;
      default: return TTextEncoding::Binary;
    }
  }
  if (Group == 0xC || Group == 0xD) return TTextEncoding::Gsm;   // message waiting, discard / store
  if (Group == 0xE) return TTextEncoding::Ucs2;                  // message waiting, store, UCS2
  if (Group == 0xF) return (Dcs & 0x04) ? TTextEncoding::Binary : TTextEncoding::Gsm;
  return TTextEncoding::Binary;  // 1000..1011 reserved
}

const char* EncodingName(TTextEncoding E) {
  switch (E) {
    case TTextEncoding::Gsm: return "gsm";
    case TTextEncoding::Ucs2: return "ucs2";
    case TTextEncoding::Latin1: return "latin1";
    case TTextEncoding::Binary: return "binary";
  }
  return "?";
}

} // namespace tavrel
