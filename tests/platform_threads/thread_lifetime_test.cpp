/*
 * Follows a TThread through its life: starting, being asked to terminate, being waited for,
 * failing, deleting itself and running at a lowered priority. Thread bodies capture the test's
 * locals by reference, so each started thread is waited for before those locals go away. A
 * self-deleting thread cannot be waited for that way; its destructor sets an event instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "platform/sync.h"
#include "thread_test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tavrel {
namespace {

using test::kGenerousMs;
using test::TFnThread;

TEST(Thread, TerminateEndsALoopThatIsWokenUp) {
  TSimpleEvent wake, looping;
  int passes = 0;
  TFnThread thread([&](TFnThread& self) {
    while (!self.Terminated()) {
      looping.SetEvent();
      wake.WaitFor();
      wake.ResetEvent();
      ++passes;
    }
  });
  // Makes sure the body is inside the loop. Terminated before its first check, it would leave with
  // passes still 0.
  looping.WaitFor(kGenerousMs);
  EXPECT_FALSE(thread.Terminated());
  // Terminate comes before the wake-up. The other way round, the body could wake, reset the event,
  // find Terminated() still false and block for good in wake.WaitFor().
  thread.Terminate();
  wake.SetEvent();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_GE(passes, 1);
  thread.WaitFor();  // a second wait returns at once
}

TEST(Thread, NeverStartedThreadNeedsNoWaitAndStartsOnlyOnce) {
  bool ran = false;
  TFnThread idle([&](TFnThread&) { ran = true; }, false);
  // With no thread running there is nothing to wait for, so this has to return; Finished() stays
  // false because Execute() never ran.
  idle.WaitFor();
  EXPECT_FALSE(idle.Finished());

  TFnThread thread([&](TFnThread&) {}, false);
  thread.Start();
  // Refused whether the first run is still going or already over.
  EXPECT_THROW(thread.Start(), Exception);
  thread.WaitFor();
  EXPECT_FALSE(ran);
}

TEST(Thread, WaitForFromAThreadOtherThanTheCreator) {
  TSimpleEvent release;
  TFnThread awaited([&](TFnThread&) { release.WaitFor(kGenerousMs); });
  bool finishedSeen = false;
  TFnThread waiter([&](TFnThread&) {
    // The waiter did not create awaited. Finished() must be true as soon as WaitFor returns, and
    // the test thread later waits for the same object again.
    awaited.WaitFor();
    finishedSeen = awaited.Finished();
  });
  release.SetEvent();
  waiter.WaitFor();
  awaited.WaitFor();
  EXPECT_TRUE(finishedSeen);
}

TEST(Thread, AThreadCannotWaitForItself) {
  std::string refused;
  TFnThread thread([&](TFnThread& self) {
    try {
      // Such a wait could never end, so it must throw. It is caught inside the body to compare the
      // message here rather than through FatalMessage().
      self.WaitFor();
    } catch (const Exception& e) {
      refused = e.Message();
    }
  });
  thread.WaitFor();
  EXPECT_EQ(refused, "A thread cannot wait for itself");
}

// Whatever escapes Execute() is kept as a message; the process goes on and the owner can wait.
TEST(Thread, ExceptionEscapingExecuteIsKept) {
  struct TCase {
    const char* Name;
    std::function<void()> Throw;
    std::string Expected;  // "" : any non-empty message
  };
  const TCase cases[] = {
      {"engine exception", [] { throw ESocketError("Windows socket error: refused (10061), on API 'recv'"); },
       "Windows socket error: refused (10061), on API 'recv'"},
      {"standard exception", [] { throw std::runtime_error("bad state"); }, "bad state"},
      {"not an exception", [] { throw 42; }, ""},
  };
  for (const auto& c : cases) {
    TFnThread thread([&](TFnThread&) { c.Throw(); });
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished()) << c.Name;
    // A thrown int carries no text, so that case only asks for some message; the other two must
    // keep theirs word for word.
    if (c.Expected.empty())
      EXPECT_FALSE(thread.FatalMessage().empty()) << c.Name;
    else
      EXPECT_EQ(thread.FatalMessage(), c.Expected) << c.Name;
  }
}

// Deletes itself after Execute(); the destructor tells the test. (Under ASan a missed delete also
// shows as a leak.)
class TSelfFreeing : public TThread {
public:
  TSelfFreeing(TSimpleEvent& destroyed, bool fail) : FDestroyed(destroyed), FFail(fail) {
    // Set before Start(), because a started thread may finish and delete the object at any moment.
    // Start() comes last, when both members are ready for Execute(); a class derived from this one
    // would be started before its own constructor body ran.
    SetFreeOnTerminate(true);
    Start();
  }
  ~TSelfFreeing() override { FDestroyed.SetEvent(); }
  static inline bool Served = false;  // main thread only (set by the synchronised call)

protected:
  void Execute() override {
    Synchronize([this] { Served = true; });
    // Leaves Execute() by exception after the call was served, so deletion is checked on the
    // failing path too.
    if (FFail) throw Exception("lost");
  }

private:
  // Belongs to the test, which waits for it to be set before letting it go out of scope.
  TSimpleEvent& FDestroyed;
  bool FFail;
};

TEST(Thread, FreeOnTerminateDeletesItselfAfterExecute) {
  auto main = TDispatcher::ForCurrentThread();
  for (const bool fail : {false, true}) {
    TSimpleEvent destroyed;
    TSelfFreeing::Served = false;
    new TSelfFreeing(destroyed, fail);
    // The thread cannot get past Synchronize until its call is served, so this comes before the
    // wait for its destruction.
    EXPECT_TRUE(main->RunUntil([] { return TSelfFreeing::Served; }, kGenerousMs)) << "failing: " << fail;
    EXPECT_EQ(destroyed.WaitFor(kGenerousMs), TWaitResult::wrSignaled) << "failing: " << fail;
  }
}

#ifdef _WIN32
bool RunsBelowNormal() { return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_BELOW_NORMAL; }
#else
// On Linux the nice value is kept per thread, hence the thread id; above 0 means a lower priority
// than the default.
bool RunsBelowNormal() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))) > 0; }
#endif

// The reader and hand-off threads run one step below normal, set before or after they start.
TEST(Thread, PriorityIsAppliedBeforeAndAfterStart) {
  for (const bool beforeStart : {true, false}) {
    TSimpleEvent prioritySet;
    bool lowered = false;
    TFnThread thread(
        [&](TFnThread&) {
          // Holds the body until the priority is set; when that happens after Start(), it could
          // otherwise read the old value.
          prioritySet.WaitFor(kGenerousMs);
          lowered = RunsBelowNormal();
        },
        false);
    if (beforeStart) thread.SetPriority(TThreadPriority::tpLower);
    thread.Start();
    if (!beforeStart) thread.SetPriority(TThreadPriority::tpLower);
    prioritySet.SetEvent();
    thread.WaitFor();
    EXPECT_TRUE(lowered) << "set before start: " << beforeStart;
  }
}

} // namespace
} // namespace tavrel
