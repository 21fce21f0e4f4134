// The lines the demo writes to its log view, in one place. Date-times come already rendered as text
// (the user's default rendering, see date_text.h); every text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tavrel::demo {

// "Connection: %d": the low 8 bits of the 16-bit boolean TestConnection returned (255 or 0).
std::string ConnectionLine(short testResult);
// "> %s) %s "%s"": the submission's time stamp, the destination and the message.
std::string SubmitLine(std::string_view stamp, std::string_view phone, std::string_view msg);
// "< %s) %s "%s"": a delivered message's SCTS, source number and text.
std::string DeliveryLine(std::string_view scts, std::string_view sourceNumber, std::string_view msg);
// "! %s) %s Status:%d %s": a delivery notification's SCTS, target number, status and DSCTS.
std::string NotificationLine(std::string_view scts, std::string_view targetNumber, int status, std::string_view dscts);
// A control log line as it is, without the line break that ends it.
std::string ControlLogLine(std::string_view buff);

} // namespace tavrel::demo
