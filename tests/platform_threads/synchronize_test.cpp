/*
 * Checks that work handed to Synchronize runs on the thread that created the calling TFnThread,
 * and that the creator serves it from RunUntil, WaitFor or WaitServing. Worker lambdas share plain
 * locals with the test; this needs no lock because Synchronize blocks the worker while its call
 * runs, and results are read after the thread has been waited for. Tests whose waits depend on one
 * another arm a TWatchdog first, so a deadlock aborts the program.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "platform/sync.h"
#include "thread_test_support.h"

namespace tavrel {
namespace {

using test::kGenerousMs;
using test::TFnThread;
using test::TWatchdog;

TEST(Synchronize, RunsOnTheCreatorThreadServedByRunUntil) {
  auto main = TDispatcher::ForCurrentThread();
  std::thread::id ranOn;
  int seenByThread = 0;
  TFnThread thread([&](TFnThread& self) {
    int result = 0;
    self.Synchronize([&] {
      ranOn = std::this_thread::get_id();
      result = 42;
    });
    // Copied right after Synchronize returns: had the call only been queued, result could still be
    // 0 here.
    seenByThread = result;
  });
  // The ending thread wakes the loop: no call from the test is needed to notice it.
  EXPECT_TRUE(main->RunUntil([&] { return thread.Finished(); }, kGenerousMs));
  // RunUntil can also return at its time limit, so the thread is waited for before its results are
  // read.
  thread.WaitFor();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(seenByThread, 42);
}

TEST(Synchronize, ExceptionComesBackToTheCallerWithItsType) {
  auto main = TDispatcher::ForCurrentThread();
  std::string caught;
  TFnThread thread([&](TFnThread& self) {
    try {
      // Thrown on the creator's thread but caught on the worker's. If only a base Exception came
      // across, the catch below would not match, the exception would leave Execute() and the
      // FatalMessage() check at the end would fail.
      self.Synchronize([] { throw EConvertError("'x1' is not a valid integer value"); });
    } catch (const EConvertError& e) {
      caught += "EConvertError:" + e.Message() + ";";
    }
    try {
      self.Synchronize([] { throw EAbort(); });
    } catch (const EAbort&) {
      caught += "EAbort;";
    }
    // The dispatcher is still usable after both.
    self.Synchronize([&] { caught += "ok"; });
  });
  // No RunUntil here: WaitFor itself serves the three calls. The last one appends to caught on
  // this thread while the worker is blocked, so the two never write it together.
  thread.WaitFor();
  EXPECT_EQ(caught, "EConvertError:'x1' is not a valid integer value;EAbort;ok");
  EXPECT_EQ(thread.FatalMessage(), "");
}

TEST(Synchronize, OnTheOwningThreadRunsAtOnce) {
  auto main = TDispatcher::ForCurrentThread();
  bool ran = false;
  // The owner is the only thread that could serve a queued call, so queueing one and waiting for
  // it here would never end; it has to run directly. An exception then simply passes out to the
  // caller, as the next check expects.
  main->Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(main->Synchronize([] { throw Exception("direct"); }), Exception);
}

// The creator waits for a thread that is itself waiting inside Synchronize: WaitFor must serve the
// call, or neither side ever moves. Run both ways round (the thread already queued, or not yet).
TEST(Synchronize, WaitForServesTheAwaitedThreadsCall) {
  TWatchdog watchdog("WaitFor on a thread inside Synchronize");
  for (const bool letItQueueFirst : {true, false}) {
    // Which side arrives first depends on scheduling, so each order gets 20 rounds.
    for (int round = 0; round < 20; ++round) {
      TSimpleEvent aboutToCall;
      std::thread::id ranOn;
      TFnThread thread([&](TFnThread& self) {
        aboutToCall.SetEvent();
        self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
      });
      // The event is set just before Synchronize, so this makes an already queued call likely, not
      // certain.
      if (letItQueueFirst) aboutToCall.WaitFor(kGenerousMs);
      thread.WaitFor();
      ASSERT_EQ(ranOn, std::this_thread::get_id()) << "queued first: " << letItQueueFirst << ", round " << round;
    }
  }
}

// Closing a component waits for one thread while another one (a reader) is still delivering.
TEST(Synchronize, WaitForServesCallsOfOtherThreadsToo) {
  TWatchdog watchdog("WaitFor while another thread synchronises");
  TSimpleEvent delivered;
  // This thread makes no call of its own; it ends early only if the creator runs the deliverer's
  // call. A WaitFor that served just the awaited thread would leave it waiting its full 10
  // seconds, and the IsSet() check would then fail.
  TFnThread awaited([&](TFnThread&) { delivered.WaitFor(kGenerousMs); });
  TFnThread deliverer([&](TFnThread& self) { self.Synchronize([&] { delivered.SetEvent(); }); });
  awaited.WaitFor();
  EXPECT_TRUE(delivered.IsSet());
  deliverer.WaitFor();
}

// A served call that itself waits for a thread whose call is queued behind it.
TEST(Synchronize, CallThatWaitsForAThreadStillInSynchronize) {
  TWatchdog watchdog("nested WaitFor inside a served call");
  auto main = TDispatcher::ForCurrentThread();
  TSimpleEvent firstQueued, secondQueued;
  bool secondServed = false;
  bool nestedDone = false;
  // Created without starting, so that its call can be queued after the one of first.
  TFnThread second(
      [&](TFnThread& self) {
        secondQueued.SetEvent();
        self.Synchronize([&] { secondServed = true; });
      },
      false);
  TFnThread first([&](TFnThread& self) {
    firstQueued.SetEvent();
    self.Synchronize([&] {
      // Runs on the main thread inside RunUntil. The nested WaitFor has to serve the call of
      // second from within this one; otherwise second waits for the main thread and the main
      // thread for second.
      second.WaitFor();
      nestedDone = true;
    });
  });
  firstQueued.WaitFor(kGenerousMs);
  second.Start();
  secondQueued.WaitFor(kGenerousMs);
  EXPECT_TRUE(main->RunUntil([&] { return first.Finished(); }, kGenerousMs));
  first.WaitFor();
  EXPECT_TRUE(nestedDone);
  EXPECT_TRUE(secondServed);
}

TEST(Synchronize, ManyThreadsManyCallsAllServedInOrderPerThread) {
  auto main = TDispatcher::ForCurrentThread();
  constexpr int kThreads = 4, kCalls = 100;
  // Both are touched on the main thread alone, in served calls and after them, so they need no
  // lock.
  int lastSeen[kThreads] = {};
  bool inOrder = true;
  std::vector<std::unique_ptr<TFnThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<TFnThread>([&, t](TFnThread& self) {
      for (int i = 1; i <= kCalls; ++i)
        self.Synchronize([&, t, i] {
          // Call i must find i - 1: call 1 finds 0, call 2 finds 1. If call 3 overtook call 2 it
          // would find 1 instead of 2, and inOrder would stay false from then on. Nothing is asked
          // about the order between threads.
          inOrder = inOrder && lastSeen[t] == i - 1;
          lastSeen[t] = i;
        });
    }));
  EXPECT_TRUE(main->RunUntil(
      [&] {
        for (auto& t : threads)
          if (!t->Finished()) return false;
        return true;
      },
      kGenerousMs));
  for (auto& t : threads) t->WaitFor();
  EXPECT_TRUE(inOrder);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lastSeen[t], kCalls);
}

// A thread other than the main one with its own dispatcher gets the calls of the threads it creates,
// while the main thread serves its own.
TEST(Synchronize, EachCreatorServesItsOwnThreads) {
  TWatchdog watchdog("two dispatchers");
  std::thread::id ownerId, ownerCallRanOn, mainCallRanOn;
  bool ownerServed = false;
  std::thread owner([&] {
    ownerId = std::this_thread::get_id();
    auto dispatcher = TDispatcher::ForCurrentThread();
    // Created on the owner thread, so its call belongs to the owner's dispatcher although the main
    // thread is serving calls at the same time.
    TFnThread worker([&](TFnThread& self) { self.Synchronize([&] { ownerCallRanOn = std::this_thread::get_id(); }); });
    ownerServed = dispatcher->RunUntil([&] { return worker.Finished(); }, kGenerousMs);
    worker.WaitFor();
  });
  TFnThread mainWorker([&](TFnThread& self) { self.Synchronize([&] { mainCallRanOn = std::this_thread::get_id(); }); });
  mainWorker.WaitFor();
  owner.join();
  EXPECT_TRUE(ownerServed);
  EXPECT_EQ(ownerCallRanOn, ownerId);
  EXPECT_EQ(mainCallRanOn, std::this_thread::get_id());
}

TEST(Dispatcher, WaitServingReturnsOnWakeAndServesMeanwhile) {
  TWatchdog watchdog("WaitServing");
  auto main = TDispatcher::ForCurrentThread();
  // Atomic because the predicate reads it on the main thread while the other thread may be storing
  // it; served is written by the main thread itself.
  std::atomic<bool> done{false};
  bool served = false;
  std::thread other([&] {
    main->Synchronize([&] { served = true; });
    done.store(true);
    // Must follow the store: woken earlier, the loop could test done, find it false and go back to
    // sleep. WaitServing has no time limit, so only the watchdog would end that.
    main->Wake();
  });
  main->WaitServing([&] { return done.load(); });
  other.join();
  EXPECT_TRUE(served);
  bool refusedElsewhere = false;
  // The predicate is already true, so the refusal must come from the calling thread's identity and
  // not from a wait that fails.
  std::thread([&] {
    try {
      main->WaitServing([] { return true; });
    } catch (const Exception&) {
      refusedElsewhere = true;
    }
  }).join();
  EXPECT_TRUE(refusedElsewhere);
}

TEST(Dispatcher, HandleMessageAndRunUntilGiveUpAtTheirBound) {
  auto main = TDispatcher::ForCurrentThread();
  // Nothing is queued and no result is checked; the point is that the call returns.
  main->HandleMessage(20);
  EXPECT_FALSE(main->RunUntil([] { return false; }, 30));
}

} // namespace
} // namespace tavrel
