#include "control/emi_logger.h"

#include "hosting/ansi_text.h"

namespace tavrel {

std::string TEMILogger::FormatLine(const std::string&, std::uint8_t aChannel, const std::string& aText) {
  if (OnLogLine) OnLogLine(Owner(), aChannel, AnsiToWide(aText));
  return aText;
}

} // namespace tavrel
