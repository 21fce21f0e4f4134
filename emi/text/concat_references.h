// References for concatenated messages, rotating per recipient: a recipient's consecutive long
// messages get consecutive references, so that its handset never joins the parts of two of them.
// A recipient seen for the first time starts from a shared counter, not from 0. The table is bounded:
// past MaxRecipients it starts over (the shared counter keeps going).
//
// Not thread-safe: the owner calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrel {

class TConcatReferences {
public:
  explicit TConcatReferences(std::size_t MaxRecipients = 100000) : FMax(MaxRecipients) {}
  // 0..255 for 8-bit references, 0..65535 for 16-bit ones.
  std::uint16_t Next(std::string_view Recipient, bool Reference16);

private:
  std::size_t FMax;
  std::uint16_t FShared = 0;
  std::unordered_map<std::string, std::uint16_t> FNext;
};

} // namespace tavrel
