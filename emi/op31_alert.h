// Operation 31, alert: the SMT's keepalive.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

namespace op31 {
// The data fields' positions (0 = the first data field).
enum : int { AdC, PID, Count };
} // namespace op31

// The data of an alert from AdC with PID 0539 (PC application over TCP/IP). The caller checks AdC.
std::string BuildAlertData(std::string_view AdC);

} // namespace tavrel
