// A running simulator with the users of the recorded gateway client ("4477", password "secret") and
// a second one whose password holds a "/", its log lines collected for the tests to read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smsc_sim/raw_emi_client.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {

// The recorded client's login, answered by its SMSC with "00/00019/R/60/A//6D".
inline const std::string PeerLogin = "00/00051/O/60/4477/6/5/1/736563726574//0100//////AB";
inline const std::string PeerLoginAck = "00/00019/R/60/A//6D";

class SimTest : public ::testing::Test {
protected:
  // Long enough that no resend comes into a test that is not about resends.
  static constexpr std::uint32_t NoResendMs = 600000;

  void SetUp() override {
    Config.Users = {{"4477", "secret"}, {"5566", "pass/word"}};
    Config.ResendTimeoutMs = NoResendMs;
  }

  // Starts the simulator with Config (tests adjust it first).
  TSmscSimulator& Sim() {
    if (!FSim) {
      FSim = std::make_unique<TSmscSimulator>(Config);
      FSim->OnLog = [this](const std::string& Line) {
        {
          std::lock_guard<std::mutex> Guard(FLogLock);
          FLog.push_back(Line);
        }
        FLogChanged.notify_all();
      };
      FSim->Start();
    }
    return *FSim;
  }

  std::unique_ptr<TRawClient> Connect() {
    auto C = std::make_unique<TRawClient>(Sim().Port());
    return C;
  }

  // A client that has logged in as 4477.
  std::unique_ptr<TRawClient> LoggedIn() {
    auto C = Connect();
    EXPECT_TRUE(C->Send(PeerLogin));
    EXPECT_EQ(C->Next(), PeerLoginAck);
    return C;
  }

  // Waits until a log line contains Text.
  bool WaitLog(const std::string& Text, std::uint32_t TimeoutMs = WaitMs) {
    std::unique_lock<std::mutex> Guard(FLogLock);
    return FLogChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [&] {
      for (const auto& L : FLog)
        if (L.find(Text) != std::string::npos) return true;
      return false;
    });
  }

  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> Guard(FLogLock);
    return FLog;
  }

  void TearDown() override {
    if (FSim) FSim->Stop();
  }

  TSimConfig Config;

private:
  std::mutex FLogLock;  // guards FLog; the simulator's threads append, the test reads
  std::condition_variable FLogChanged;
  std::vector<std::string> FLog;
  std::unique_ptr<TSmscSimulator> FSim;  // last: it is gone before the log it writes to
};

// Frames the simulator recorded that satisfy a condition.
inline int CountFrames(const TSmscSimulator& Sim, const std::function<bool(const TSimFrame&)>& Pred) {
  int N = 0;
  for (const auto& F : Sim.Frames())
    if (Pred(F)) ++N;
  return N;
}

} // namespace tavrel::test
