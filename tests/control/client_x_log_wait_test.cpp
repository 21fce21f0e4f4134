// A host whose OnLog handler, when it runs on a thread other than the control's, waits for the
// control's thread (SendMessage to one of its windows), while that thread keeps calling the control and
// the SMSC keeps delivering: the reader acknowledges each delivery under the engine's lock, and the
// control's thread waits for that lock in its own calls. Neither thread may wait for the other: no
// handler's wait runs out, every call completes, and every acknowledgement's line reaches OnLog once,
// in the order the acknowledgements went out.
#include "control_host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tavrel::test {
namespace {

// Longer than anything the control's thread does between two pumps (a Submit's attempts included):
// a handler's wait that runs out means the two threads waited for each other.
constexpr UINT kHostWaitMs = 60000;

// "<STX>TT/LLLLL/R/52/A//...": the TRN of an acknowledgement of a delivery, or -1 for any other line.
int AckTrn(const std::string& line) {
  const std::string head = "<STX>";
  if (line.compare(0, head.size(), head) != 0 || line.find("/R/52/A/") == std::string::npos) return -1;
  return std::atoi(line.c_str() + head.size());
}

TEST_F(ControlTest, OnLogWaitingForTheHostThreadWhileItCallsTheControlHangsNeither) {
  HWND form = CreateWindowExW(0, L"STATIC", L"form", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(form, nullptr);
  Sink.KeepItems = false;
  CreateControl();
  PointAtSimulator();
  Activate();
  ASSERT_EQ(Sim->ConnectionCount(), 1);

  const DWORD hostThread = GetCurrentThreadId();
  std::atomic<int> waited{0};      // handler waits for this thread that were served
  std::atomic<bool> gaveUp{false};  // a wait ran out: later handlers no longer wait (so the run ends)
  std::mutex acksLock;
  std::vector<int> ackLines;  // under acksLock: the TRNs of the acknowledgement lines OnLog saw
  Sink.SetOnEvent([&](const TEvent& e) {
    if (e.Id != 5) return;
    if (const int trn = AckTrn(e.Data); trn >= 0) {
      std::lock_guard<std::mutex> guard(acksLock);
      ackLines.push_back(trn);
    }
    if (GetCurrentThreadId() == hostThread || gaveUp) return;
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(form, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kHostWaitMs, &length) != 0 && length == 4)
      ++waited;
    else
      gaveUp = true;
  });

  // The SMSC delivers every few milliseconds while this thread submits, counts the backlog and pumps.
  std::atomic<bool> feeding{true};
  std::atomic<int> delivered{0};
  std::thread feeder([&] {
    while (feeding) {
      try {
        Sim->SendDeliverSM("4477", "0611111111", "while the host is busy");
        ++delivered;
      } catch (...) {
        // The link is gone; the checks below say so.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  TEMIClient* engine = Impl()->Keeper()->Engine();
  int accepted = 0;
  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds && !gaveUp; ++i) {
    accepted += SubmitTo(L"0612345678", L"submitted while deliveries come in") > 40000.0 ? 1 : 0;
    (void)engine->BacklogCount();
    Pump([] { return false; }, 50);
  }
  feeding = false;
  feeder.join();

  // Every acknowledgement the SMSC received is logged once, in the order it went out.
  auto acksSent = [&] {
    std::vector<int> trns;
    for (const auto& f : Sim->Frames())
      if (f.Incoming && f.Result && f.OT == 52) trns.push_back(f.TRN);
    return trns;
  };
  auto acksLogged = [&] {
    std::lock_guard<std::mutex> guard(acksLock);
    return ackLines;
  };
  EXPECT_TRUE(Pump([&] { return gaveUp || (delivered > 0 && acksLogged().size() == acksSent().size()); }))
      << "acknowledgements logged " << acksLogged().size() << ", sent " << acksSent().size();
  EXPECT_FALSE(gaveUp) << "an OnLog handler waited " << kHostWaitMs / 1000
                       << " s for the host's thread, which waited for the engine's lock";
  EXPECT_EQ(accepted, kRounds) << LastError();
  EXPECT_GT(waited.load(), 0) << "no OnLog came on another thread than the host's";
  EXPECT_EQ(acksLogged(), acksSent());
  DestroyControl();
  DestroyWindow(form);
}

} // namespace
} // namespace tavrel::test
