// EMI operation types this engine speaks: the OT field (header field 3) of every frame.
#pragma once

#include <cstdint>

namespace tavrel {

constexpr std::uint8_t kOpAlert = 31;    // the SMT's alert: our keepalive
constexpr std::uint8_t kOpSubmit = 51;   // submit short message
constexpr std::uint8_t kOpDeliver = 52;  // delivery of a short message to the SMT
constexpr std::uint8_t kOpNotify = 53;   // delivery notification
constexpr std::uint8_t kOpLogin = 60;    // session management (the login)

} // namespace tavrel
