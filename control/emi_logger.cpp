#include "control/emi_logger.h"

#include "hosting/com/ansi_text.h"

namespace tavrel {

TEMILogger::TEMILogger(TComponent* owner) : TLogger(owner), FOwnThread(std::this_thread::get_id()) {
  FDeliveryThread = std::thread([this] { DeliveryRun(); });
}

TEMILogger::~TEMILogger() {
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    FStopping = true;
  }
  FQueued.notify_all();
  FDeliveryThread.join();
}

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
  // Any other thread may hold an engine lock here (the reader holds FLock as it acknowledges).
  const bool handOverHere = std::this_thread::get_id() == FOwnThread && !FHandOverOwnLines.load();
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    if (FDelivering) return;  // that thread hands this line over after the one in its handler
    if (!handOverHere) {
      FQueued.notify_one();
      return;
    }
    FDelivering = true;
  }
  DeliverQueued();
}

void TEMILogger::DeliveryRun() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(FQueueLock);
      FQueued.wait(guard, [this] { return FStopping || (!FDelivering && (!FQueue.empty() || FDropped != 0)); });
      if (FStopping) return;
      FDelivering = true;
    }
    DeliverQueued();
  }
}

void TEMILogger::DeliverQueued() {
  for (;;) {
    std::pair<std::uint8_t, std::string> line;
    {
      std::lock_guard<std::mutex> guard(FQueueLock);
      if (FQueue.empty() && FDropped != 0) {
        FQueue.emplace_back(LogChannelError, std::to_string(FDropped) +
                                                 " log lines dropped: the OnLog handler did not return");
        FDropped = 0;
      }
      if (FQueue.empty() || FStopping) {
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
