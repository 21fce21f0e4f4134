// ShowItem: the log line of a received item (Windows only). A delivered message (52) gives
// "< SCTS) source "text"", a delivery notification (53) "! SCTS) target Status:n DSCTS"; any other
// value (Null for other operations) gives no line. Properties are read by name through the item's
// IDispatch; any error while doing so is swallowed (no line). Runs on any thread.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <optional>
#include <string>

namespace tavrel::demo {

std::optional<std::string> ItemLine(const VARIANT& item) noexcept;

} // namespace tavrel::demo
