#include "tools/emi_cli/input_feed.h"

#include "platform/input_stream.h"

namespace tavrel::cli {

TInputFeed::TInputFeed(TMessageReader& Reader, TInterruptibleInput* Source, std::function<void()> Wake,
                       std::size_t Ahead)
    : FReader(Reader), FSource(Source), FWake(std::move(Wake)), FAhead(Ahead == 0 ? 1 : Ahead) {
  FThread = std::thread([this] { Run(); });
}

TInputFeed::~TInputFeed() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FQuit = true;
  }
  FRoom.notify_all();
  if (FSource != nullptr) FSource->Interrupt();
  FThread.join();
}

void TInputFeed::Run() {
  for (;;) {
    TEntry e;
    try {
      e.Item = FReader.Next(e.Message, e.Reason);
    } catch (const std::exception& error) {
      // Nothing may escape this thread: a reader that cannot go on ends the input as unreadable.
      e.Item = TMessageReader::TItem::Fatal;
      e.Reason = error.what();
    }
    const bool end = e.Item == TMessageReader::TItem::End;
    // An interrupted read is no end of the input: the lines after it were never read, and the run
    // that stopped must not take its input for done.
    if (end && FSource != nullptr && FSource->Interrupted()) return;
    bool wasEmpty;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FRoom.wait(lock, [this] { return FQuit || FQueue.size() < FAhead; });
      if (FQuit) return;
      if (end) FFailed = FReader.ReadFailed() || (FSource != nullptr && FSource->Failed());
      wasEmpty = FQueue.empty();
      FQueue.push_back(std::move(e));
    }
    // The taker waits only after it found nothing: one wake-up per empty queue, not per line.
    if (wasEmpty) FWake();
    if (end) return;
  }
}

bool TInputFeed::Take(TMessageReader::TItem& Item, TCsvMessage& Message, std::string& Reason) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FQueue.empty()) return false;
    TEntry& e = FQueue.front();
    Item = e.Item;
    Message = std::move(e.Message);
    Reason = std::move(e.Reason);
    FQueue.pop_front();
  }
  FRoom.notify_one();
  return true;
}

bool TInputFeed::Ready() const {
  std::lock_guard<std::mutex> guard(FLock);
  return !FQueue.empty();
}

bool TInputFeed::ReadFailed() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFailed;
}

} // namespace tavrel::cli
