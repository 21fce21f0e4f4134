// 7-bit packing as GSM 03.38 defines it: septet i starts at bit 7*i of the octet string, least
// significant bits first. Used for alphanumeric originators (OAdC with OTOA 5039).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel {

// Septets (one per byte, high bit ignored) packed into ceil(7n/8) octets.
std::string PackSeptets(std::string_view Septets);
// The first Count septets of Octets (fewer when Octets is too short).
std::string UnpackSeptets(std::string_view Octets, std::size_t Count);

} // namespace tavrel
