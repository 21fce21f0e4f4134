// The GSM data coding scheme octet (GSM 03.38 section 4) as far as the text is concerned: which
// alphabet the user data is in. Compressed data and reserved groups count as binary.
#pragma once

#include <cstdint>

namespace tavrel {

enum class TTextEncoding {
  Gsm,     // the default alphabet, 7 bits
  Ucs2,    // UTF-16 big-endian
  Latin1,  // 8-bit Latin-1 in MT 3 text, for SMSCs that take it instead of the GSM alphabet
  Binary,  // 8-bit data, shown as it is
};

constexpr std::uint8_t DcsGsm = 0x00;
constexpr std::uint8_t Dcs8Bit = 0x04;
constexpr std::uint8_t DcsUcs2 = 0x08;

TTextEncoding EncodingOfDcs(std::uint8_t Dcs);

// "gsm", "ucs2", "latin1", "binary".
const char* EncodingName(TTextEncoding E);

} // namespace tavrel
