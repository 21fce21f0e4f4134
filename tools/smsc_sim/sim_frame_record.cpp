#include "tools/smsc_sim/sim_frame_record.h"

#include <chrono>


namespace tavrel {

void TSimFrameRecord::Add(TSimFrame Frame) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FFrames.push_back(std::move(Frame));
  }
  FAdded.notify_all();
}

std::vector<TSimFrame> TSimFrameRecord::Frames() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FFrames;
}

std::size_t TSimFrameRecord::Count() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FFrames.size();
}

long TSimFrameRecord::WaitFrom(std::size_t From, const std::function<bool(const TSimFrame&)>& Pred,
                               std::uint32_t TimeoutMs) const {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_lock<std::mutex> Guard(FLock);
  std::size_t Next = From;
  for (;;) {
    for (; Next < FFrames.size(); ++Next)
      if (Pred(FFrames[Next])) return static_cast<long>(Next);
    if (FAdded.wait_until(Guard, Deadline) == std::cv_status::timeout && Next >= FFrames.size())
      return -1;
  }
}

} // namespace tavrel
