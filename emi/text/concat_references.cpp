/*
 * Keeps one 16-bit counter per recipient, seeded from a shared one that advances with each
 * recipient added.
 */
#include "emi/text/concat_references.h"

namespace tavrel {

std::uint16_t TConcatReferences::Next(std::string_view Recipient, bool Reference16) {
  auto It = FNext.find(std::string(Recipient));
  if (It == FNext.end()) {
    if (FNext.size() >= FMax) FNext.clear();
    It = FNext.emplace(std::string(Recipient), FShared).first;
    FShared = static_cast<std::uint16_t>(FShared + 1);
  }
  const std::uint16_t Ref = It->second;
  It->second = static_cast<std::uint16_t>(Ref + 1);
  // The stored counter stays 16-bit: at 0x0100 an 8-bit caller gets 0, a 16-bit one 256.
  return Reference16 ? Ref : static_cast<std::uint16_t>(Ref & 0xFF);
}

} // namespace tavrel
