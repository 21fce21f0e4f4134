// The GSM user data header: UDHL (the length of what follows), then information elements, each an
// identifier, a length and its data. Concatenation uses IEI 00 (8-bit reference: 00 03 ref total seq)
// or IEI 08 (16-bit reference: 08 04 refhi reflo total seq).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

struct TConcatInfo {
  std::uint16_t Reference = 0;
  std::uint8_t Total = 0;     // parts in the message, 1..255
  std::uint8_t Sequence = 0;  // this part, 1..Total
  bool Reference16 = false;   // IEI 08
};

// The header of one part, UDHL first: 6 octets (IEI 00) or 7 (IEI 08).
std::string BuildConcatUdh(const TConcatInfo& Info);
// Octets of the header BuildConcatUdh writes.
inline std::size_t ConcatUdhSize(bool Reference16) { return Reference16 ? 7 : 6; }

// True when Udh is well formed (UDHL matches its length, every element fits) and holds a
// concatenation element with 1 <= Sequence <= Total; Info is written only then.
bool FindConcat(std::string_view Udh, TConcatInfo& Info);
// True when UDHL matches the length and every element fits.
bool UdhWellFormed(std::string_view Udh);
// The header of a message joined from its parts: Udh without its concatenation elements, UDHL
// counted again; "" when nothing else was in it. A header that is not well formed comes back as it is.
std::string UdhWithoutConcat(std::string_view Udh);

} // namespace tavrel
