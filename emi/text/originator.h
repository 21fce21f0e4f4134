// The originator of a submit (OAdC with its type of address OTOA) from the sender a host names, and
// back for an incoming message.
//
//  - digits only (or "#" and digits, the host's short-number form): OAdC as they are, no OTOA;
//  - "+" and digits: an international number, OTOA 1139, OAdC the digits without the "+";
//  - anything else: an alphanumeric name, OTOA 5039, OAdC in hexadecimal: one octet with the number
//    of useful semi-octets, (7n+3)/4 for n septets as the reference peers write it, then the name in
//    the GSM alphabet packed 7 bits per character. At most 11 septets (an extension character counts
//    two). "ALPHA@NUM" gives "10412614190438AB4D".
//
// The semi-octet count is what tells a trailing "@" (septet 0) from the padding bits: 7 septets and
// 8 both fill 7 octets.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

constexpr std::string_view OtoaInternational = "1139";
constexpr std::string_view OtoaAlphanumeric = "5039";
constexpr std::size_t MaxAlphanumericSeptets = 11;
constexpr std::size_t MaxOriginatorDigits = 16;  // OAdC of a number

struct TOriginatorFields {
  std::string OAdC;
  std::string OTOA;  // "" for a plain number
};

// Sender in UTF-8. Raises ETextError for a name longer than 11 septets or with a character outside
// the GSM alphabet, for a "+" number with anything but digits after it, and for a number of more
// than 16 digits. An empty sender gives
// empty fields (the caller's default applies).
TOriginatorFields EncodeOriginator(std::string_view Sender);

// The sender in UTF-8: OTOA 5039 unpacked ("+" and digits for 1139, the OAdC as it is otherwise, also
// when a 5039 OAdC is not what it should be). Never raises.
std::string DecodeOriginator(std::string_view OAdC, std::string_view OTOA);
// True for OTOA 5039.
inline bool IsAlphanumericOriginator(std::string_view OTOA) { return OTOA == OtoaAlphanumeric; }

} // namespace tavrel
