// Every frame the simulator sent or received, in order, with a wait that wakes on each new frame.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {

class TSimFrameRecord {
public:
  void Add(TSimFrame Frame);
  std::vector<TSimFrame> Frames() const;
  std::size_t Count() const;
  // The index of the first frame at or after From that satisfies Pred, waiting up to TimeoutMs for
  // it; -1 on time-out. Pred runs under the record's lock.
  long WaitFrom(std::size_t From, const std::function<bool(const TSimFrame&)>& Pred,
                std::uint32_t TimeoutMs) const;

private:
  mutable std::mutex FLock;                  // guards FFrames
  mutable std::condition_variable FAdded;    // notified after each Add
  std::vector<TSimFrame> FFrames;
};

} // namespace tavrel
