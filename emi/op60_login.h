// Operation 60, session management: the login that opens an EMI session.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

namespace op60 {
// The data fields' positions (0 = the first data field), named as the EMI standard names them.
enum : int { OAdC, OTON, ONPI, STYP, PWD, NPWD, VERS, LAdC, LTON, LNPI, OPID, RES1, Count };
} // namespace op60

// The data of a login as User with Password: OTON 6 (abbreviated), ONPI 5 (SMSC specific), STYP 1
// (open session), PWD in hexadecimal, VERS 0100; the other fields empty. The caller checks User.
std::string BuildLoginData(std::string_view User, std::string_view Password);

} // namespace tavrel
