/*
 * Keeps a bounded queue of frames under one lock and lets threads wait for a matching one. Add
 * drops the oldest frame when full and counts it in FDropped, which turns queue positions into
 * lasting indexes.
 */
#include "tools/smsc_sim/sim_frame_record.h"

#include <chrono>

namespace tavrel {

void TSimFrameRecord::Add(TSimFrame Frame) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FLimit == 0) {
      ++FDropped;
    } else {
      if (FFrames.size() >= FLimit) {
        FFrames.pop_front();
        ++FDropped;
      }
      FFrames.push_back(std::move(Frame));
    }
  }
  FAdded.notify_all();
}

std::vector<TSimFrame> TSimFrameRecord::Frames() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return std::vector<TSimFrame>(FFrames.begin(), FFrames.end());
}

std::size_t TSimFrameRecord::Count() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FDropped + FFrames.size();
}

long TSimFrameRecord::WaitFrom(std::size_t From, const std::function<bool(const TSimFrame&)>& Pred,
                               std::uint32_t TimeoutMs) const {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_lock<std::mutex> Guard(FLock);
  std::size_t Next = From;
  for (;;) {
    // With Limit 3 and five frames added, FDropped is 2 and index 4 is FFrames[2]; an older index
    // moves up to 2.
    if (Next < FDropped) Next = FDropped;
    for (; Next < FDropped + FFrames.size(); ++Next)
      if (Pred(FFrames[Next - FDropped])) return static_cast<long>(Next);
    // A frame that arrived just as the time ran out is still tested.
    if (FAdded.wait_until(Guard, Deadline) == std::cv_status::timeout && Next >= FDropped + FFrames.size())
      return -1;
  }
}

} // namespace tavrel
