// TEMILogger: the engine's log sink under the control. It writes nothing anywhere; every line is
// handed to OnLogLine (the control's HandleLogLine, which fires OnLog), converted from the system's
// ANSI code page. Lines arrive on whichever thread logs, one at a time under the logger's LogLock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "connection/logger.h"

namespace tavrel {

using TLogLineEvent = std::function<void(TComponent* Sender, std::uint8_t aChannel, const std::wstring& aText)>;

class TEMILogger : public TLogger {
public:
  explicit TEMILogger(TComponent* owner) : TLogger(owner) {}

  // Set before the logger is opened; called under LogLock with the logger's owner as Sender.
  TLogLineEvent OnLogLine;

protected:
  void DoOpen() override {}
  void DoClose() override {}
  // The line has already been passed on by FormatLine.
  void WriteLine(const std::string&) override {}
  // The log name is not used: the control never names the engine's log.
  std::string FormatLine(const std::string& aLogName, std::uint8_t aChannel, const std::string& aText) override;
};

} // namespace tavrel
