/*
 * Composes the log's text lines from parts already converted to text; quotes inside a message are
 * not escaped.
 */
#include "demo/log_lines.h"

namespace tavrel::demo {

// Keeps the low byte only, read as unsigned: -1 shows as 255 and 256 as 0.
std::string ConnectionLine(short testResult) {
  return "Connection: " + std::to_string(static_cast<unsigned>(testResult) & 0xFFu);
}

std::string SubmitLine(std::string_view stamp, std::string_view phone, std::string_view msg) {
  return "> " + std::string(stamp) + ") " + std::string(phone) + " \"" + std::string(msg) + "\"";
}

std::string DeliveryLine(std::string_view scts, std::string_view sourceNumber, std::string_view msg) {
  return "< " + std::string(scts) + ") " + std::string(sourceNumber) + " \"" + std::string(msg) + "\"";
}

std::string NotificationLine(std::string_view scts, std::string_view targetNumber, int status, std::string_view dscts) {
  return "! " + std::string(scts) + ") " + std::string(targetNumber) + " Status:" + std::to_string(status) + " " +
         std::string(dscts);
}

// Drops all trailing line ends, so "OK\r\n\r\n" gives "OK"; breaks inside the text stay.
std::string ControlLogLine(std::string_view buff) {
  while (!buff.empty() && (buff.back() == '\n' || buff.back() == '\r')) buff.remove_suffix(1);
  return std::string(buff);
}

} // namespace tavrel::demo
