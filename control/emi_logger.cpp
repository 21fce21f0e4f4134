#include "control/emi_logger.h"

#include "hosting/com/ansi_text.h"

namespace tavrel {

std::string TEMILogger::FormatLine(const std::string&, std::uint8_t aChannel, const std::string& aText) {
  // Under LogLock: the queue's order is the order of the lines.
  std::lock_guard<std::mutex> guard(FQueueLock);
  if (FQueue.size() < kQueueMax)
    FQueue.emplace_back(aChannel, aText);
  else
    ++FDropped;
  return aText;
}

void TEMILogger::AfterLine() {
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    if (FDelivering) return;  // that thread hands this line over after the one in its handler
    FDelivering = true;
  }
  for (;;) {
    std::pair<std::uint8_t, std::string> line;
    {
      std::lock_guard<std::mutex> guard(FQueueLock);
      if (FQueue.empty() && FDropped != 0) {
        FQueue.emplace_back(LogChannelError, std::to_string(FDropped) +
                                                 " log lines dropped: the OnLog handler did not return");
        FDropped = 0;
      }
      if (FQueue.empty()) {
        FDelivering = false;
        return;
      }
      line = std::move(FQueue.front());
      FQueue.pop_front();
    }
    try {
      if (OnLogLine) OnLogLine(Owner(), line.first, AnsiToWide(line.second));
    } catch (...) {
      // The host's error stays with its handler; the lines after it still go out.
    }
  }
}

} // namespace tavrel
