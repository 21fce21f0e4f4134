// TInputFeed: the messages of a campaign's input read on a thread of their own, so that a line is
// handed on as soon as it can be read (a pipe or a FIFO that stays open included), while the run's
// thread goes on writing, journalling results and watching for a stop. A bounded queue sits
// between them: the feed reads at most a window's worth ahead of what is taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/emi_cli/csv_input.h"

namespace tavrel {
class TInterruptibleInput;
}

namespace tavrel::cli {

class TInputFeed {
public:
  // Reader must outlive the feed; Source, when not null, is the stream Reader reads (ended by the
  // destructor when a read blocks). Wake is called on the feed's thread when it queues an item into
  // an empty queue (the end included), so that a taker that found nothing looks again.
  TInputFeed(TMessageReader& Reader, TInterruptibleInput* Source, std::function<void()> Wake, std::size_t Ahead);
  // Ends the reading (a blocked read included) and joins the thread.
  ~TInputFeed();
  TInputFeed(const TInputFeed&) = delete;
  TInputFeed& operator=(const TInputFeed&) = delete;

  // The next item as TMessageReader::Next gives it, without waiting; false when none is read yet.
  // After End, ReadFailed says whether the input ended on a read error.
  bool Take(TMessageReader::TItem& Item, TCsvMessage& Message, std::string& Reason);
  bool Ready() const;
  bool ReadFailed() const;

private:
  struct TEntry {
    TMessageReader::TItem Item;
    TCsvMessage Message;
    std::string Reason;
  };
  void Run();

  TMessageReader& FReader;          // the feed's thread only, until it has ended
  TInterruptibleInput* FSource;     // set at construction; the destructor interrupts it (its flag is atomic)
  const std::function<void()> FWake;  // called on the feed's thread, outside FLock
  const std::size_t FAhead;
  mutable std::mutex FLock;         // guards the fields below; a leaf
  std::condition_variable FRoom;    // an item taken, or the feed ending: the reader may go on
  std::deque<TEntry> FQueue;        // read, not taken yet
  bool FFailed = false;             // the input ended on a read error
  bool FQuit = false;               // the destructor: stop reading
  std::thread FThread;              // reads through FReader into FQueue
};

} // namespace tavrel::cli
