// The library's string table: every user-visible text under a number, looked up at run time.
#pragma once

#include <string>

namespace tavrel {

// Framework texts.
constexpr unsigned SConnectionActive = 65200;    // "Connection is active"
constexpr unsigned SConnectionInactive = 65201;  // "Connection is inactive"
constexpr unsigned SCannotOpenSocket = 65202;    // "Cannot open socket"
constexpr unsigned SCantCreateSocket = 65210;    // "Can't create new socket"
constexpr unsigned SNoAddress = 65211;           // "No address specified"
constexpr unsigned SWindowsSocketError = 65212;  // "Windows socket error: %s (%d), on API '%s'"
constexpr unsigned SSocketAlreadyOpen = 65213;   // "Socket already open"

// Engine texts.
constexpr unsigned SEMIBadCheckSum = 65280;
constexpr unsigned SEMIBadFormat = 65281;
constexpr unsigned SEMIBadLength = 65282;
constexpr unsigned SEMINoAnswer = 65283;
constexpr unsigned SEMINoComDevice = 65284;
constexpr unsigned SEMIUnknownError = 65285;  // "Unknown EMI error %d"

// EMI error texts: 8000 + NAK code; delivery-failure reasons: 8100 + 000..010, 8200 + 00..27 for
// 100..127, 8300 + 00..08 for 200..208.
constexpr unsigned SEMIErrorBase = 8000;

// The text stored under id, or "" when there is none.
std::string LoadResString(unsigned id);

} // namespace tavrel
