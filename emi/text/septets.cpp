/*
 * Packs septets into octets, lowest bits first, and unpacks them by a count the caller supplies,
 * because padding can look like a septet 0.
 */
#include "emi/text/septets.h"

namespace tavrel {

std::string PackSeptets(std::string_view Septets) {
  std::string Out;
  Out.reserve((Septets.size() * 7 + 7) / 8);
  unsigned Acc = 0;
  int Bits = 0;
  for (char S : Septets) {
    // 0x41 then 0x4C make 0x2641: octet 0x41 leaves and 6 bits stay for the next.
    Acc |= (static_cast<unsigned char>(S) & 0x7Fu) << Bits;
    Bits += 7;
    if (Bits >= 8) {
      Out.push_back(static_cast<char>(Acc & 0xFF));
      Acc >>= 8;
      Bits -= 8;
    }
  }
  if (Bits > 0) Out.push_back(static_cast<char>(Acc & 0xFF));
  return Out;
}

std::string UnpackSeptets(std::string_view Octets, std::size_t Count) {
  const std::size_t Available = Octets.size() * 8 / 7;
  if (Count > Available) Count = Available;
  std::string Out;
  Out.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) {
    const std::size_t Bit = I * 7;
    unsigned V = static_cast<unsigned char>(Octets[Bit / 8]) >> (Bit % 8);
    // From bit offset 2 a septet runs into the next octet.
    if (Bit % 8 > 1 && Bit / 8 + 1 < Octets.size())
      V |= static_cast<unsigned>(static_cast<unsigned char>(Octets[Bit / 8 + 1])) << (8 - Bit % 8);
    Out.push_back(static_cast<char>(V & 0x7F));
  }
  return Out;
}

} // namespace tavrel
