#include "connection/logger.h"

namespace tavrel {

void TLogger::SetAutoOpen(bool value) {
  CheckInactive();
  FAutoOpen.store(value, std::memory_order_release);
}

void TLogger::Log(const std::string& aLogName, std::uint8_t aChannel, const std::string& aText) {
  if (!Active() && !AutoOpen()) return;

  // The filter runs on the logging thread before the lock, so a slow filter never holds up the
  // other thread's lines.
  bool accept = true;
  if (AcceptChannel) AcceptChannel(this, aLogName, aChannel, accept);
  if (!accept) return;

  {
    TLock lock(FLogLock);
    const bool wasActive = Active();
    // A failed open has already closed the sink again, so there is nothing to restore.
    Open();
    try {
      WriteLine(FormatLine(aLogName, aChannel, aText));
    } catch (...) {
      SetActive(wasActive);
      throw;
    }
    SetActive(wasActive);
  }
  AfterLine();
}

void TLogConnection::Log(std::uint8_t aChannel, const std::string& aText) {
  // Nothing sees the line: every frame is logged, so not even its copy is made.
  if (Logger() == nullptr && !OnFormatLog) return;
  std::string text = aText;
  DoFormatLog(aChannel, text);
  if (TLogger* logger = Logger()) logger->Log(LogName, aChannel, text);
}

void TLogConnection::DoFormatLog(std::uint8_t aChannel, std::string& aText) {
  if (OnFormatLog) OnFormatLog(this, aChannel, aText);
}

} // namespace tavrel
