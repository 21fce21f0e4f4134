// XSer, the extra services field of operations 51 to 53: a run of items, each written in hexadecimal
// as a type octet, a length octet and that many data octets. Type 01 carries the GSM user data header
// (its data starts with the UDHL octet, which the length counts), type 02 (length 01) the GSM data
// coding scheme. Other types pass through untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

constexpr std::uint8_t XSerUdh = 0x01;
constexpr std::uint8_t XSerDcs = 0x02;

struct TXSerItem {
  std::uint8_t Type = 0;
  std::string Data;  // octets, at most 255
};

// Hexadecimal, upper case. Raises ETextError for an item of more than 255 octets.
std::string BuildXSer(const std::vector<TXSerItem>& Items);

// False when the text is not hexadecimal of even length or an item runs past the end; Items then
// holds the items read before the fault.
bool ParseXSer(std::string_view Hex, std::vector<TXSerItem>& Items);

// The user data header and the data coding scheme as an XSer carries them.
struct TXSerText {
  bool Valid = true;     // the whole field was readable
  std::string Udh;       // with its UDHL octet; "" for none
  bool HasDcs = false;
  std::uint8_t Dcs = 0;
};
TXSerText ReadXSerText(std::string_view Hex);

} // namespace tavrel
