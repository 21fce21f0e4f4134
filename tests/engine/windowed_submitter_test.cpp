// The windowed submitter against the simulator: many submissions outstanding on one session, each
// ending in exactly one result whatever the SMSC does.
#include "submitter_fixture.h"

#include <algorithm>
#include <future>
#include <set>

namespace tavrel::test {
namespace {

class WindowedSubmitterTest : public SubmitterFixture {
protected:
  // Submissions the engine logged as written after the submitter's stop line (-1: no such line).
  int WrittenAfterStop() const {
    int after = -1;
    for (const auto& line : Logger->Lines()) {
      if (line.Channel == LogChannelError && line.Text.find("Submitting stopped") != std::string::npos)
        after = 0;
      else if (after >= 0 && line.Channel == LogChannelTx && line.Text.find("/O/51/") != std::string::npos)
        ++after;
    }
    return after;
  }
};

struct TWindowCase {
  int Window;
  int Count;
  bool Reverse;
};

class WindowedSubmitterAnswers : public WindowedSubmitterTest,
                                 public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(WindowedSubmitterAnswers, EveryMessageAcceptedOnceWithItsTimeStamp) {
  const TWindowCase c = GetParam();
  Login();
  Sim->SetReverseAnswers(c.Reverse);
  TWindowedSubmitterOptions o;
  o.Window = c.Window;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, c.Count);
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
    EXPECT_NE(r.TimeStamp, 0) << i;
    EXPECT_EQ(r.Recipient, OnTheWire(i));
    EXPECT_EQ(r.SCTS.size(), 12u) << i;  // DDMMYYhhmmss, as a notification names it
    EXPECT_EQ(r.Writes, 1) << i;
    EXPECT_FALSE(r.Repeated()) << i;
  }
  // Each message reached the SMSC exactly once.
  const auto received = SubmitsReceived();
  EXPECT_EQ(received.size(), static_cast<std::size_t>(c.Count));
  for (const auto& [to, n] : received) EXPECT_EQ(n, 1) << to;
  // No answer was left over for the host.
  Pump([] { return false; }, 200);
  EXPECT_EQ(ReceivedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowedSubmitterAnswers,
                         ::testing::Values(TWindowCase{1, 20, false}, TWindowCase{10, 200, false},
                                           TWindowCase{100, 500, false}, TWindowCase{100, 500, true},
                                           TWindowCase{10, 200, true}));

TEST_F(WindowedSubmitterTest, TrnsWrapPastNinetyNineWithAHundredOutstanding) {
  Login();
  // Hold the answers back so that the whole window is outstanding at once.
  Sim->SetAnswerDelay(100);
  TWindowedSubmitterOptions o;
  o.Window = 100;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 350);
  for (const auto& [i, r] : results) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
  std::map<int, int> perTrn;
  for (const auto& f : ClientFrames(51))
    if (!f.Result) ++perTrn[f.TRN];
  ASSERT_EQ(perTrn.size(), 100u);  // 00 to 99, all of them
  EXPECT_EQ(perTrn.begin()->first, 0);
  EXPECT_EQ(perTrn.rbegin()->first, 99);
  // 01 to 99 go round least recently freed first; 00 only when all of them are out at once, which
  // depends on how the answers happen to come back in batches.
  for (const auto& [trn, n] : perTrn) EXPECT_GE(n, trn == 0 ? 1 : 3) << "TRN " << trn;
}

TEST_F(WindowedSubmitterTest, TrnZeroStaysTheEnginesBelowAFullWindow) {
  // The engine's own commands (keepalive 51 among them) always use TRN 00; a window below 100 never
  // needs it, so their answers and the submitter's can never be taken for each other.
  Login();
  Sim->SetAnswerDelay(20);
  TWindowedSubmitterOptions o;
  o.Window = 99;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 250);
  for (const auto& [i, r] : results) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
  std::map<int, int> perTrn;
  for (const auto& f : ClientFrames(51))
    if (!f.Result) ++perTrn[f.TRN];
  EXPECT_EQ(perTrn.count(0), 0u);
  EXPECT_EQ(perTrn.size(), 99u);  // 01 to 99
}

TEST_F(WindowedSubmitterTest, RefusedMessagesCarryTheCodeAndItsText) {
  Login();
  Sim->NakRecipient(OnTheWire(3), 24);
  Sim->NakRecipient(OnTheWire(7), 6);
  TWindowedSubmitter submitter(*Engine);
  const auto results = SubmitAll(submitter, 12);
  for (const auto& [i, r] : results) {
    if (i == 3) {
      EXPECT_EQ(r.Status, TSubmitStatus::Refused);
      EXPECT_EQ(r.ErrorCode, 24);
      EXPECT_EQ(r.Text, "24-Message too long");
    } else if (i == 7) {
      EXPECT_EQ(r.Status, TSubmitStatus::Refused);
      EXPECT_EQ(r.ErrorCode, 6);
      EXPECT_EQ(r.Text, "06-AdC invalid");
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
    }
    EXPECT_EQ(r.Writes, 1) << i;  // a refusal is an answer: never written again
  }
}

TEST_F(WindowedSubmitterTest, UnansweredMessagesAreRepeatedAndSaySo) {
  Engine->SetRecTimeout(300);
  Engine->SetRepeatTimeout(50);
  Engine->SetRepeatCount(3);
  Login();
  Sim->DropSubmits(OnTheWire(2), 1);  // answered on the second write
  Sim->DropSubmits(OnTheWire(5), 3);  // never answered
  TWindowedSubmitter submitter(*Engine);
  const auto results = SubmitAll(submitter, 8);
  const auto received = SubmitsReceived();
  for (const auto& [i, r] : results) {
    if (i == 2) {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted);
      EXPECT_TRUE(r.Repeated());
      EXPECT_EQ(r.Writes, 2);
    } else if (i == 5) {
      EXPECT_EQ(r.Status, TSubmitStatus::NoAnswer);
      EXPECT_EQ(r.Writes, 3);
      EXPECT_TRUE(r.Repeated());
      EXPECT_NE(r.Text.find("never answered: 3 attempts"), std::string::npos) << r.Text;
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
      EXPECT_FALSE(r.Repeated()) << i;
    }
    // Written exactly as often as the result says.
    EXPECT_EQ(received.at(OnTheWire(i)), r.Writes) << i;
  }
}

TEST_F(WindowedSubmitterTest, ThrottlingRefusalPausesThenSucceeds) {
  Login();
  Sim->ThrottleSubmits(4, 4);  // every 4th submission: NAK 04
  TWindowedSubmitterOptions o;
  o.Window = 10;
  o.BackoffMs = 20;
  o.MaxBackoffMs = 100;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 40);
  int throttled = 0;
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
    EXPECT_FALSE(r.Repeated()) << i;
    EXPECT_EQ(r.Writes, r.Throttled + 1) << i;
    throttled += r.Throttled;
  }
  EXPECT_GE(throttled, 10);
}

// A throttling refusal is never a message's final answer: the SMSC did not take it and would take
// it later. Refused once too often, the message ends not sent and submitting stops; what comes back
// refused for throttling once the submitter has stopped ends not sent as well.
TEST_F(WindowedSubmitterTest, ThrottledTooOftenEndsNotSentAndStopsSubmitting) {
  Login();
  Sim->ThrottleSubmits(1, 4);  // every submission refused
  TWindowedSubmitterOptions o;
  o.Window = 1;
  o.BackoffMs = 5;
  o.MaxBackoffMs = 10;
  o.MaxThrottled = 2;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 3);
  const std::string reason = submitter.StopReason();
  EXPECT_NE(reason.find("throttling"), std::string::npos) << reason;
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
    EXPECT_EQ(r.ErrorCode, 0) << i;
  }
  // The first message was written three times (two resends); nothing was written after it gave up.
  EXPECT_EQ(results.at(0).Writes, 3);
  EXPECT_EQ(ClientFrames(51).size(), 3u);
}

// A message written, not answered in time and written again may have reached the SMSC with its
// first write: a throttling refusal of the repeat leaves it unknown, never not sent.
TEST_F(WindowedSubmitterTest, ARepeatRefusedForThrottlingLeavesTheMessageUnknown) {
  Engine->SetRecTimeout(300);
  Engine->SetRepeatTimeout(20);
  Login();
  Sim->DropSubmits(OnTheWire(0), 1);  // the first write goes unanswered
  Sim->ThrottleSubmits(1, 4);         // and the repeat is refused for throttling
  TWindowedSubmitterOptions o;
  o.Window = 1;
  o.BackoffMs = 5;
  o.MaxThrottled = 0;  // the first throttling refusal ends the message
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 1);
  const TSubmitResult& r = results.at(0);
  EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << r.Text;
  EXPECT_TRUE(r.Repeated());
  EXPECT_EQ(r.Writes, 2);
}

TEST_F(WindowedSubmitterTest, DroppedLinkReportsEveryMessage) {
  Engine->SetRecTimeout(500);
  Engine->SetRepeatTimeout(50);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitterOptions o;
  o.Window = 20;
  TWindowedSubmitter submitter(*Engine, o);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 20; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(WaitUntil([&] { return ClientFrames(51).size() >= 20; }));
  Sim->AbortConnections();
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  // Submitted after the loss was seen: never written.
  for (int i = 20; i < 25; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  const auto results = Collect(submitter, byId);
  for (const auto& [i, r] : results) {
    EXPECT_NE(r.Status, TSubmitStatus::Accepted) << i;
    EXPECT_FALSE(r.Text.empty()) << i;
    if (i >= 20) {
      EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
    }
  }
}

TEST_F(WindowedSubmitterTest, ClosingReportsWhatIsOutstanding) {
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitter submitter(*Engine);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 5; ++i) byId[submitter.Submit(Message(i))] = i;
  submitter.Close();
  const auto results = Collect(submitter, byId);
  // Frames go out through the writer thread: a message whose frame was still queued at the close
  // was never written, and says so; the others were, and the SMSC has them.
  int written = 0;
  for (const auto& [i, r] : results) {
    if (r.Status == TSubmitStatus::NotSent) {
      EXPECT_EQ(r.Text, "not sent: the submitter was closed") << i;
      continue;
    }
    EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << i;
    EXPECT_EQ(r.Text, "the session was closed before the SMSC answered");
    ++written;
  }
  int arrived = 0;
  if (written > 0) {
    EXPECT_GE(Sim->WaitForFrameFrom(
                  0, [&](const TSimFrame& f) { return f.Incoming && f.OT == 51 && ++arrived == written; }, 10000),
              0);
  }
  // After closing, a message ends at once as not sent.
  const std::uint64_t late = submitter.Submit(Message(9));
  TSubmitResult r;
  ASSERT_TRUE(submitter.TakeResult(r));
  EXPECT_EQ(r.Id, late);
  EXPECT_EQ(r.Status, TSubmitStatus::NotSent);
}

TEST_F(WindowedSubmitterTest, FramesOfAHostThatNeverWaitsStillGoOut) {
  // A host thread writes what it queued when its window is full or it waits; one that does neither
  // (it submits a few and goes on with other work, looking for results now and then) relies on the
  // writer thread, woken at once or, after the host was seen filling its window, by the next answer.
  // Every message must still reach the SMSC and be answered: a few that never fill the window, and
  // a run that fills it again and again and then stops short.
  Login();
  int submitted = 0;
  for (const int count : {4, 57}) {
    TWindowedSubmitterOptions options;
    options.Window = 10;
    TWindowedSubmitter submitter(*Engine, options);
    std::map<std::uint64_t, int> byId;
    const std::size_t from = Sim->FrameCount();
    for (int i = 0; i < count; ++i) byId[submitter.Submit(Message(submitted + i))] = submitted + i;
    submitted += count;
    int arrived = 0;
    EXPECT_GE(Sim->WaitForFrameFrom(
                  from, [&](const TSimFrame& f) { return f.Incoming && f.OT == 51 && !f.Result && ++arrived == count; },
                  10000),
              0)
        << arrived << " of " << count << " submissions reached the SMSC";
    // Every frame has left without the host waiting; the wait for the answers writes nothing more.
    EXPECT_TRUE(submitter.WaitIdle(10000));
    for (const auto& [i, r] : Collect(submitter, byId)) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
  }
}

// Submits messages 0..count-1 on a thread of its own, so that the test can stop or close the
// submitter while Submit waits for room in the window.
class TSubmitThread {
public:
  TSubmitThread(TWindowedSubmitter& Submitter, int Count) {
    FThread = std::thread([this, &Submitter, Count] {
      for (int i = 0; i < Count; ++i) {
        const std::uint64_t id = Submitter.Submit(SubmitterFixture::Message(i));
        std::lock_guard<std::mutex> guard(FLock);
        FById[id] = i;
      }
      FDone = true;
    });
  }
  ~TSubmitThread() { Join(); }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  bool Done() const { return FDone; }
  std::map<std::uint64_t, int> ById() {
    std::lock_guard<std::mutex> guard(FLock);
    return FById;
  }

private:
  std::mutex FLock;  // guards FById (written by the thread, read by the test)
  std::map<std::uint64_t, int> FById;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

TEST_F(WindowedSubmitterTest, SilentSmscWithTheWholeWindowRepeatedNeverHangs) {
  // Every message ends after a repeat and its TRN is held back for late answers; all 100 of them
  // end in one timer pass. Submitting goes on once they are free again.
  Engine->SetRecTimeout(200);
  Engine->SetRepeatTimeout(20);
  Engine->SetRepeatCount(2);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitterOptions o;
  o.Window = 100;
  TWindowedSubmitter submitter(*Engine, o);
  TSubmitThread thread(submitter, 250);
  const bool allSubmitted = WaitUntil([&] { return thread.Done(); }, 30000);
  if (!allSubmitted) submitter.Close();  // frees the waiting Submit, so the test can end
  thread.Join();
  ASSERT_TRUE(allSubmitted) << "Submit still waiting after " << submitter.Completed() << " results";
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  for (const auto& [i, r] : Collect(submitter, thread.ById())) {
    EXPECT_EQ(r.Status, TSubmitStatus::NoAnswer) << i << ": " << r.Text;
    EXPECT_EQ(r.Writes, 2) << i;
  }
}

TEST_F(WindowedSubmitterTest, StopEndsASubmitWaitingForRoom) {
  // Repeats without end (REPEAT_COUNT 0) to a silent SMSC: the window never frees up.
  Engine->SetRecTimeout(100);
  Engine->SetRepeatTimeout(20);
  Engine->SetRepeatCount(0);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitterOptions o;
  o.Window = 20;
  TWindowedSubmitter submitter(*Engine, o);
  TSubmitThread thread(submitter, 30);
  ASSERT_TRUE(WaitUntil([&] { return ClientFrames(51).size() >= 20; }));
  submitter.Stop();
  ASSERT_TRUE(WaitUntil([&] { return thread.Done(); })) << "Submit ignored the stop";
  thread.Join();
  const auto results = Collect(submitter, thread.ById());
  for (const auto& [i, r] : results) {
    if (i < 20) {
      EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << i << ": " << r.Text;
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
    }
  }
}

TEST_F(WindowedSubmitterTest, StopWaitsForTheAnswersOnTheirWay) {
  Engine->SetRecTimeout(5000);
  Login();
  Sim->SetAnswerDelay(300);
  TWindowedSubmitterOptions o;
  o.Window = 100;
  TWindowedSubmitter submitter(*Engine, o);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 100; ++i) byId[submitter.Submit(Message(i))] = i;
  submitter.Stop();
  // Every message written before the stop ends as the SMSC decided; one still queued then never left.
  const auto decisions = Sim->SubmitDecisions();
  std::size_t accepted = 0;
  for (const auto& [i, r] : Collect(submitter, byId)) {
    if (r.Status == TSubmitStatus::Accepted) {
      ++accepted;
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
      EXPECT_EQ(r.Writes, 0) << i;
    }
  }
  EXPECT_GT(accepted, 0u);
  EXPECT_EQ(decisions.size(), accepted);
  // Nothing is written after a stop.
  const std::uint64_t late = submitter.Submit(Message(100));
  TSubmitResult r;
  ASSERT_TRUE(submitter.TakeResult(r));
  EXPECT_EQ(r.Id, late);
  EXPECT_EQ(r.Status, TSubmitStatus::NotSent);
  EXPECT_EQ(ClientFrames(51).size(), accepted);
}

TEST_F(WindowedSubmitterTest, ASecondStopDoesNotWait) {
  Engine->SetRecTimeout(60000);  // the first stop would wait this long for answers
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitter submitter(*Engine);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 5; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(WaitUntil([&] { return ClientFrames(51).size() >= 5; }));
  std::atomic<bool> firstReturned{false};
  std::thread first([&] {
    submitter.Stop();
    firstReturned = true;
  });
  // The first stop waits for answers that never come; the second one (whichever comes second) ends
  // both.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  submitter.Stop();
  const bool ended = WaitUntil([&] { return firstReturned.load(); });
  if (!ended) submitter.Close();
  first.join();
  ASSERT_TRUE(ended);
  for (const auto& [i, r] : Collect(submitter, byId)) EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << i;
}

TEST_F(WindowedSubmitterTest, ARunOfThrottlingRefusalsStopsSubmitting) {
  Login();
  Sim->ThrottleSubmits(1, 4);  // every submission refused for throttling
  TWindowedSubmitterOptions o;
  o.Window = 3;
  o.BackoffMs = 5;
  o.MaxBackoffMs = 10;
  o.MaxThrottled = 100;
  o.ThrottleLimit = 5;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 20);
  const std::string reason = submitter.StopReason();
  EXPECT_NE(reason.find("5 submissions in a row"), std::string::npos) << reason;
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
    EXPECT_NE(r.Text.find(reason), std::string::npos) << i << ": " << r.Text;
  }
  // The refusals past the limit are only those of messages already written when it was reached.
  EXPECT_LE(ClientFrames(51).size(), static_cast<std::size_t>(o.ThrottleLimit + o.Window - 1));
}

TEST_F(WindowedSubmitterTest, DeliveriesKeepFlowingMeanwhile) {
  Login();
  TWindowedSubmitterOptions o;
  o.Window = 10;
  TWindowedSubmitter submitter(*Engine, o);
  constexpr int kDeliveries = 30;
  std::thread smsc([&] {
    for (int i = 0; i < kDeliveries; ++i) {
      Sim->SendDeliverSM("4477", "4915100000001", "reply " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 300; ++i) byId[submitter.Submit(Message(i))] = i;
  smsc.join();
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  for (const auto& [i, r] : Collect(submitter, byId)) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= kDeliveries; }));
  std::set<std::string> texts;
  for (const auto& c : ReceivedCopy()) {
    EXPECT_EQ(c.OT, 52);
    EXPECT_FALSE(c.Result);
    EXPECT_TRUE(c.OnMainThread);
    texts.insert(c.Data);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kDeliveries));  // none twice
}


// ---- stopping

// Stopped against a silent SMSC while messages wait for room and the written ones are being
// repeated: from the stop on, nothing starts on the wire.
struct TStopCase {
  int Window;
  int Parts;        // of each message: 1, or 3 (a text split in three)
  int Messages;
  int RepeatCount;  // 0: repeated until answered
};

class WindowedSubmitterStop : public WindowedSubmitterTest, public ::testing::WithParamInterface<TStopCase> {
protected:
  static TSubmitMessage StopMessage(int i, int parts) {
    TSubmitMessage m = Message(i);
    if (parts > 1) {
      m.Msg = std::string(153 * (parts - 1) + 10, 'x');  // GSM text: parts of 153 characters
      m.EncodeText = true;
    }
    return m;
  }
};

TEST_P(WindowedSubmitterStop, NothingIsWrittenAfterStopAndRepeatsAreCounted) {
  const TStopCase c = GetParam();
  Engine->SetRecTimeout(200);
  Engine->SetRepeatTimeout(30);
  Engine->SetRepeatCount(c.RepeatCount);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitterOptions o;
  o.Window = c.Window;
  TWindowedSubmitter submitter(*Engine, o);
  std::mutex lock;  // guards byId: written by the host thread, read once it is joined
  std::map<std::uint64_t, int> byId;
  std::thread host([&] {
    for (int i = 0; i < c.Messages; ++i) {
      const std::uint64_t id = submitter.Submit(StopMessage(i, c.Parts));
      std::lock_guard<std::mutex> guard(lock);
      byId[id] = i;
    }
  });
  // A repeat on the wire: the window is full, and its messages are written again and again.
  const bool repeating = WaitUntil([&] { return ClientFrames(51).size() > static_cast<std::size_t>(c.Window); });
  auto stopped = std::async(std::launch::async, [&] { submitter.Stop(); });
  const bool ended = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) submitter.Close();  // frees the waits, so the test can end
  host.join();
  ASSERT_TRUE(repeating);
  ASSERT_TRUE(ended) << "Stop did not return";
  EXPECT_EQ(WrittenAfterStop(), 0);

  std::map<std::uint64_t, int> ids;
  {
    std::lock_guard<std::mutex> guard(lock);
    ids = byId;
  }
  const auto received = SubmitsReceived();
  int repeated = 0;
  for (const auto& [i, r] : Collect(submitter, ids)) {
    const auto it = received.find(OnTheWire(i));
    const int onWire = it == received.end() ? 0 : it->second;
    // The result says how often it went on the wire, and whether more than once.
    EXPECT_EQ(r.Writes, onWire) << i << ": " << r.Text;
    int partsWritten = onWire > 0 ? 1 : 0;
    if (!r.Parts.empty())
      partsWritten = static_cast<int>(
          std::count_if(r.Parts.begin(), r.Parts.end(), [](const TSubmitPartResult& p) { return p.Writes > 0; }));
    EXPECT_EQ(r.Repeated(), onWire > partsWritten) << i << ": " << r.Text;
    repeated += r.Repeated() ? 1 : 0;
    if (onWire == 0) {
      EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
    } else if (c.RepeatCount == 0) {
      EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << i << ": " << r.Text;
    }
  }
  EXPECT_GT(repeated, 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, WindowedSubmitterStop,
                         ::testing::Values(TStopCase{10, 1, 30, 3}, TStopCase{10, 1, 30, 0}, TStopCase{2, 3, 4, 3},
                                           TStopCase{2, 3, 4, 0}));

TEST_F(WindowedSubmitterTest, StopEndsOnTheAnswersOwedNotAFixedWait) {
  // Each write waits for its answer the RecTimeout it was written with; a longer one set later
  // makes no answer owed for longer, so the stop ends once the written messages are overdue.
  Engine->SetRecTimeout(100);
  Engine->SetRepeatTimeout(20);
  Engine->SetRepeatCount(0);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitter submitter(*Engine);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 5; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(WaitUntil([&] { return ClientFrames(51).size() >= 5; }));
  Engine->SetRecTimeout(120000);
  auto stopped = std::async(std::launch::async, [&] { submitter.Stop(); });
  const bool ended = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) submitter.Close();
  stopped.wait();
  ASSERT_TRUE(ended) << "Stop waited for answers no longer owed";
  for (const auto& [i, r] : Collect(submitter, byId)) EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << i << ": " << r.Text;
}

TEST_F(WindowedSubmitterTest, StopRightAfterSubmittingLeavesNoQueuedFrameBehind) {
  // The host stops at once: frames it queued and the writer thread has not written yet never leave.
  Engine->SetRecTimeout(200);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitterOptions o;
  o.Window = 50;
  TWindowedSubmitter submitter(*Engine, o);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 40; ++i) byId[submitter.Submit(Message(i))] = i;
  submitter.Stop();
  EXPECT_EQ(WrittenAfterStop(), 0);
  const auto received = SubmitsReceived();
  for (const auto& [i, r] : Collect(submitter, byId)) {
    const auto it = received.find(OnTheWire(i));
    EXPECT_EQ(r.Writes, it == received.end() ? 0 : it->second) << i;
    EXPECT_EQ(r.Status, r.Writes == 0 ? TSubmitStatus::NotSent : TSubmitStatus::Unknown) << i << ": " << r.Text;
  }
}

} // namespace
} // namespace tavrel::test
