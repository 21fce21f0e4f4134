// The frames the simulator sent or received, in order, with a wait that wakes on each new frame.
// Only the newest Limit frames are kept (a long run must not grow without end); indexes count every
// frame ever added, so an index stays valid while its frame is kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {

class TSimFrameRecord {
public:
  explicit TSimFrameRecord(std::size_t Limit = 10000) : FLimit(Limit) {}
  void Add(TSimFrame Frame);
  // The frames kept, oldest first; the first one has index Count() - Frames().size().
  std::vector<TSimFrame> Frames() const;
  std::size_t Count() const;  // every frame ever added
  // The index of the first frame at or after From that satisfies Pred, waiting up to TimeoutMs for
  // it; -1 on time-out. Frames no longer kept are not looked at. Pred runs under the record's lock.
  long WaitFrom(std::size_t From, const std::function<bool(const TSimFrame&)>& Pred,
                std::uint32_t TimeoutMs) const;

private:
  const std::size_t FLimit;
  mutable std::mutex FLock;                  // guards FFrames, FDropped
  mutable std::condition_variable FAdded;    // notified after each Add
  std::deque<TSimFrame> FFrames;
  std::size_t FDropped = 0;                  // frames added and no longer kept
};

} // namespace tavrel
