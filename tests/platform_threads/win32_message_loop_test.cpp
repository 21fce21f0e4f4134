// Hosts that embed the control (GUI programs, script hosts) only run an ordinary Win32 message loop on
// the thread that created it; synchronise calls and timer ticks must be served from that loop alone.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/component.h"
#include "platform/dispatcher.h"
#include "platform/timer.h"
#include "thread_test_support.h"

namespace tavrel {
namespace {

using test::TFnThread;
using test::TWatchdog;

struct TLoopResult {
  std::thread::id CallsRanOn;
  int Calls = 0;
  int Ticks = 0;
  bool TicksOnLoopThread = true;
};

// Creates a worker that synchronises `calls` times and a timer, then runs nothing but
// GetMessage/DispatchMessage until the worker has ended and the timer has ticked three times.
TLoopResult RunPlainLoop(int calls) {
  TLoopResult result;
  const std::thread::id self = std::this_thread::get_id();
  TFnThread worker([&](TFnThread& thread) {
    for (int i = 0; i < calls; ++i)
      thread.Synchronize([&] {
        result.CallsRanOn = std::this_thread::get_id();
        ++result.Calls;
      });
  });
  auto timer = MakeOwned<TTimer>(nullptr);
  timer->SetInterval(10);
  timer->OnTimer = [&](TTimer*) {
    result.TicksOnLoopThread = result.TicksOnLoopThread && std::this_thread::get_id() == self;
    if (++result.Ticks >= 3 && worker.Finished()) PostQuitMessage(0);
  };
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  worker.WaitFor();
  return result;
}

TEST(Win32MessageLoop, ServesCallsAndTicksOfItsThread) {
  TWatchdog watchdog("plain message loop");
  const TLoopResult result = RunPlainLoop(50);
  EXPECT_EQ(result.Calls, 50);
  EXPECT_EQ(result.CallsRanOn, std::this_thread::get_id());
  EXPECT_GE(result.Ticks, 3);
  EXPECT_TRUE(result.TicksOnLoopThread);
}

TEST(Win32MessageLoop, SecondThreadWithItsOwnLoopGetsItsOwnCalls) {
  TWatchdog watchdog("two plain message loops");
  std::thread::id secondId;
  TLoopResult second;
  std::thread other([&] {
    secondId = std::this_thread::get_id();
    second = RunPlainLoop(30);
  });
  const TLoopResult first = RunPlainLoop(30);
  other.join();
  EXPECT_EQ(first.Calls, 30);
  EXPECT_EQ(first.CallsRanOn, std::this_thread::get_id());
  EXPECT_EQ(second.Calls, 30);
  EXPECT_EQ(second.CallsRanOn, secondId);
  EXPECT_TRUE(first.TicksOnLoopThread);
  EXPECT_TRUE(second.TicksOnLoopThread);
}

// A host's handler on another thread updates a window of the waiting thread with SendMessage; the
// sender is blocked until that thread handles it, so waiting for the sender must let it through.
TEST(Win32MessageLoop, WaitForLetsSentMessagesThrough) {
  TWatchdog watchdog("WaitFor on a thread blocked in SendMessage");
  HWND label = CreateWindowExW(0, L"STATIC", L"abc", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  LRESULT length = -1;
  TFnThread sender([&](TFnThread&) { length = SendMessageW(label, WM_GETTEXTLENGTH, 0, 0); });
  sender.WaitFor();
  EXPECT_EQ(length, 3);
  DestroyWindow(label);
}

} // namespace
} // namespace tavrel

#endif
