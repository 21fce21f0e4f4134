// The windowed submitter against the simulator: messages numbered 0, 1, ... to recipients of their
// own, and their results collected by number.
#pragma once

#include "engine_fixture.h"

#include <cstdio>
#include <map>

#include "emi/windowed_submitter.h"

namespace tavrel::test {

class SubmitterFixture : public EngineFixture {
public:
  static std::string Recipient(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "+49151%07d", i);
    return text;
  }
  // As the simulator sees it (no SMT_INT_PREFIX: the "+" is dropped).
  static std::string OnTheWire(int i) { return Recipient(i).substr(1); }

  static TSubmitMessage Message(int i) {
    TSubmitMessage m;
    m.TargetNumber = Recipient(i);
    m.Msg = "message " + std::to_string(i);
    return m;
  }

protected:
  // Submits messages 0..count-1 and collects every result; fails the test on a missing or a
  // second result. Returns them by message number.
  std::map<int, TSubmitResult> SubmitAll(TWindowedSubmitter& submitter, int count) {
    std::map<std::uint64_t, int> byId;
    for (int i = 0; i < count; ++i) byId[submitter.Submit(Message(i))] = i;
    EXPECT_TRUE(submitter.WaitIdle(60000)) << "results missing: " << submitter.Completed() << " of " << count;
    return Collect(submitter, byId);
  }

  std::map<int, TSubmitResult> Collect(TWindowedSubmitter& submitter, const std::map<std::uint64_t, int>& byId) {
    std::map<int, TSubmitResult> results;
    TSubmitResult r;
    while (submitter.TakeResult(r)) {
      const auto it = byId.find(r.Id);
      if (it == byId.end()) {
        ADD_FAILURE() << "result for an unknown id " << r.Id;
        continue;
      }
      EXPECT_TRUE(results.emplace(it->second, r).second) << "a second result for message " << it->second;
    }
    EXPECT_EQ(results.size(), byId.size());
    return results;
  }

  // Submissions the simulator received, per recipient as on the wire.
  std::map<std::string, int> SubmitsReceived() const {
    std::map<std::string, int> n;
    for (const auto& f : ClientFrames(51))
      if (!f.Result) ++n[f.Field(0)];
    return n;
  }
};

} // namespace tavrel::test
