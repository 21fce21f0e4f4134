// Reconnecting to an SMSC that accepts every login and then ends the connection: both session keepers
// count a session that ends soon after its login as a failed attempt, so the pauses between logins
// grow and the campaign gives up, instead of logging in again as fast as the link allows.
#include "engine_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "emi/bulk_session_keeper.h"
#include "emi/emi_session_keeper.h"
#include "emi/frame_reader.h"
#include "emi/windowed_submitter.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "loopback_smsc.h"

namespace tavrel::test {
namespace {

using TClock = std::chrono::steady_clock;

// The SMSC side, on loopback: the login (operation 60) is answered with a positive acknowledgement,
// and CloseAfterMs later (0: at once) the connection is closed. Anything else the client writes is
// read and left unanswered.
class TFlappingSmsc {
public:
  explicit TFlappingSmsc(std::uint32_t CloseAfterMs)
      : FCloseAfterMs(CloseAfterMs), FSmsc([this](TSocketStream& Link, const std::string& Frame) {
          return !Login(Link, Frame);
        }) {}

  std::uint16_t Port() const { return FSmsc.Port(); }
  // Logins answered before Until.
  int LoginsBefore(TClock::time_point Until) const {
    std::lock_guard<std::mutex> guard(FMutex);
    int n = 0;
    for (const auto& t : FLogins) n += t < Until ? 1 : 0;
    return n;
  }
  int Logins() const { return LoginsBefore(TClock::time_point::max()); }

private:
  // True when the frame was a login, answered: the link then ends.
  bool Login(TSocketStream& Link, const std::string& frame) {
    // STX TT/LLLLL/O/60/...: an operation 60 starts at offset 9.
    if (frame.size() < 16 || frame.compare(9, 6, "/O/60/") != 0) return false;
    const auto trn = static_cast<std::uint8_t>(std::stoi(frame.substr(1, 2)));
    Link.SendAll(BuildFrame(60, trn, 1, "A/"));
    {
      std::lock_guard<std::mutex> guard(FMutex);
      FLogins.push_back(TClock::now());
    }
    if (FCloseAfterMs > 0) FSmsc.Pause(FCloseAfterMs);
    return true;
  }

  const std::uint32_t FCloseAfterMs;
  mutable std::mutex FMutex;  // guards FLogins: written by the SMSC thread, read by the test
  std::vector<TClock::time_point> FLogins;
  TLoopbackSmsc FSmsc;        // last: its thread runs Login, which uses the members above
};

constexpr std::uint32_t kWindowMs = 6000;  // how long a campaign runs against the flapping SMSC

std::string Recipient(int i) { return "49151" + std::to_string(1000000 + i); }

// Ends when its time is up or when the test ends first.
class TWindow {
public:
  explicit TWindow(std::uint32_t Ms) : FEnd(TClock::now() + std::chrono::milliseconds(Ms)) {
    FThread = std::thread([this] {
      FCancel.WaitFor(static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - TClock::now()).count()));
      FOver.store(true);
    });
  }
  ~TWindow() {
    FCancel.SetEvent();
    FThread.join();
  }
  bool Over() const { return FOver.load(); }
  TClock::time_point End() const { return FEnd; }

private:
  const TClock::time_point FEnd;
  TSimpleEvent FCancel;
  std::atomic<bool> FOver{false};
  std::thread FThread;  // sets FOver at FEnd
};

// ---- the policy alone

// One step of a keeper's life, at a time in ms, and the pause it then calls for.
enum class TStep { HostOpened, Reopened, OpenFailed, LostByPeer, ClosedByKeeper };
struct TBackoffStep {
  TStep Step;
  TTick At;
  std::uint32_t PauseAfter;  // PauseMs() after the step
  bool GaveUp = false;
};
struct TBackoffCase {
  const char* Name;
  TReconnectPacing Pacing;
  std::vector<TBackoffStep> Steps;
};

class ReconnectBackoff : public ::testing::TestWithParam<TBackoffCase> {};

TEST_P(ReconnectBackoff, PausesFollowTheFailedAttemptsInARow) {
  const TBackoffCase c = GetParam();
  TReconnectBackoff b(c.Pacing);
  int n = 0;
  for (const TBackoffStep& s : c.Steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    switch (s.Step) {
      case TStep::HostOpened: b.Reset(); b.Opened(s.At, false); break;
      case TStep::Reopened: b.Opened(s.At, true); break;
      case TStep::OpenFailed: b.OpenFailed(s.At); break;
      case TStep::LostByPeer: b.Ended(s.At, true); break;
      case TStep::ClosedByKeeper: b.Ended(s.At, false); break;
    }
    EXPECT_EQ(b.PauseMs(), s.PauseAfter);
    EXPECT_EQ(b.GaveUp(), s.GaveUp);
  }
}

constexpr TReconnectPacing kCampaign{1000, 60000, 10, kShortSessionMs};  // submit-file's defaults
constexpr TReconnectPacing kControl{60000, 60000, 0, kShortSessionMs};   // the control's defaults

// Sessions the keeper opened that the SMSC ends 0.1 s after their login, Count times from At on.
std::vector<TBackoffStep> Flapping(TTick At, int Count, const std::vector<std::uint32_t>& Pauses, int GiveUpAt = 0) {
  std::vector<TBackoffStep> steps;
  for (int i = 0; i < Count; ++i) {
    steps.push_back({TStep::Reopened, At, Pauses[i > 0 ? i - 1 : 0] * (i > 0 ? 1 : 0)});
    steps.push_back({TStep::LostByPeer, At + 100, Pauses[i], GiveUpAt > 0 && i + 1 >= GiveUpAt});
    At += 100 + Pauses[i];
  }
  return steps;
}

std::vector<TBackoffStep> Join(std::vector<TBackoffStep> a, const std::vector<TBackoffStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReconnectBackoff,
    ::testing::Values(
        // The host's own session is opened again at once however short; each reopened one that ends
        // within the minute doubles the pause up to RECONNECT_TIMEOUT, and the tenth gives up.
        TBackoffCase{"ShortSessionsGrowThePauseAndGiveUp", kCampaign,
                     Join({{TStep::HostOpened, 0, 0}, {TStep::LostByPeer, 100, 0}},
                          Flapping(100, 10, {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000}, 10))},
        // Failed opens and short sessions count together.
        TBackoffCase{"FailedOpensAndShortSessionsCountTogether", kCampaign,
                     {{TStep::OpenFailed, 0, 1000}, {TStep::Reopened, 1000, 1000}, {TStep::LostByPeer, 1500, 2000},
                      {TStep::OpenFailed, 3500, 4000}}},
        // A session that lasted the minute clears the count, whoever ended it.
        TBackoffCase{"ALastingSessionClearsTheCount", kCampaign,
                     Join(Flapping(0, 3, {1000, 2000, 4000}),
                          {{TStep::Reopened, 10000, 4000}, {TStep::LostByPeer, 70000, 0},
                           {TStep::Reopened, 70000, 0}, {TStep::LostByPeer, 70100, 1000},
                           {TStep::Reopened, 71100, 1000}, {TStep::ClosedByKeeper, 131100, 0}})},
        // The keeper's own close of a short session (a refused submission's retry) is no failure.
        TBackoffCase{"TheKeepersOwnCloseIsNoFailure", kCampaign,
                     {{TStep::Reopened, 0, 0}, {TStep::ClosedByKeeper, 100, 0}, {TStep::Reopened, 200, 0},
                      {TStep::LostByPeer, 300, 1000}}},
        // The control: every failed attempt waits RECONNECT_TIMEOUT, and it never gives up.
        TBackoffCase{"ControlWaitsReconnectTimeoutEachTime", kControl,
                     Flapping(0, 12, std::vector<std::uint32_t>(12, 60000))},
        // The host's own open clears what went before.
        TBackoffCase{"TheHostsOpenClearsTheCount", kCampaign,
                     Join(Flapping(0, 2, {1000, 2000}), {{TStep::HostOpened, 5000, 0}, {TStep::LostByPeer, 5100, 0}})}),
    [](const ::testing::TestParamInfo<TBackoffCase>& info) { return std::string(info.param.Name); });

TEST(ReconnectBackoffTime, TheRemainingPauseCountsFromTheFailure) {
  TReconnectBackoff b(kCampaign);
  EXPECT_EQ(b.RemainingMs(12345), 0u);
  const TTick wrapping = 0xFFFFFF00u;  // the tick counter wraps during the pause
  b.OpenFailed(wrapping);
  EXPECT_EQ(b.RemainingMs(wrapping + 400), 600u);
  EXPECT_EQ(b.RemainingMs(wrapping + 1000), 0u);
  EXPECT_EQ(ShortSessionText(2345), "the SMSC ended the session 2.3 s after its login");
  EXPECT_EQ(ShortSessionText(42900), "the SMSC ended the session 42 s after its login");
}

// ---- the keepers against a flapping SMSC

class FlappingSmscTest : public ::testing::Test {
protected:
  // A campaign as submit-file runs it: an engine logged in, a submitter and its keeper, and this
  // thread (the engine's main thread) submitting all along until Done() or UntilMs have passed.
  struct TCampaign {
    TOwned<TEMIClient> Engine;
    TRecordingLogger* Logger = nullptr;  // owned by the engine
    // "Reconnected to the SMSC (attempt N)": the N of each, in order.
    std::vector<int> ReconnectAttempts() const {
      std::vector<int> out;
      const std::string prefix = "Reconnected to the SMSC (attempt ";
      for (const auto& l : Logger->Lines())
        if (l.Text.compare(0, prefix.size(), prefix) == 0) out.push_back(std::stoi(l.Text.substr(prefix.size())));
      return out;
    }
  };

  void RunCampaign(TCampaign& C, TFlappingSmsc& Smsc, TBulkSessionOptions Options, std::uint32_t UntilMs,
                   const std::function<bool(const TBulkSessionKeeper&)>& Done) {
    C.Engine = MakeOwned<TEMIClient>(nullptr);
    auto* transport = new TClientSocketConnection(C.Engine.get());
    transport->SetAddress("127.0.0.1");
    transport->SetPort(Smsc.Port());
    C.Engine->SetComDevice(transport);
    C.Logger = new TRecordingLogger(C.Engine.get());
    C.Logger->Open();
    C.Engine->SetLogger(C.Logger);
    C.Engine->SetRecTimeout(1000);
    C.Engine->SetRepeatCount(1);
    C.Engine->SetParam("USER", "4477");
    C.Engine->SetParam("PASSWORD", "secret");
    C.Engine->Open();
    TWindowedSubmitter submitter(*C.Engine);
    TWindow window(UntilMs);
    std::atomic<bool> done{false};
    Options.KeepAliveIntervalMs = 0;
    Options.StopRequested = [&] { return window.Over() || done.load(); };
    TBulkSessionKeeper keeper(*C.Engine, submitter, Options);
    TSubmitResult result;
    for (int i = 0; !window.Over() && !done.load(); ++i) {
      TSubmitMessage m;
      m.TargetNumber = Recipient(i);
      m.Msg = "x";
      submitter.Submit(m);
      while (submitter.TakeResult(result)) {
      }
      if (Done && Done(keeper)) done.store(true);
    }
    GaveUp = keeper.GaveUp();
    Failure = keeper.Failure();
    keeper.Stop();
    submitter.Close();
  }

  bool GaveUp = false;
  std::string Failure;
  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
};

TEST_F(FlappingSmscTest, CampaignLogsInAFewTimesOnlyWhileTheSmscDropsEverySession) {
  TFlappingSmsc smsc(0);
  TCampaign c;
  const auto start = TClock::now();
  RunCampaign(c, smsc, TBulkSessionOptions(), kWindowMs, nullptr);
  // The default pauses: at once, then after 1, 2 and 4 s, so four logins with the one before the
  // campaign (the fifth comes after 9 s), where logging in again as soon as the link is lost makes
  // one or two a second.
  EXPECT_LE(smsc.LoginsBefore(start + std::chrono::milliseconds(kWindowMs)), 5);
  EXPECT_FALSE(GaveUp);
}

TEST_F(FlappingSmscTest, CampaignGivesUpAfterMaxAttemptsShortSessions) {
  TFlappingSmsc smsc(0);
  TCampaign c;
  TBulkSessionOptions o;
  o.FirstPauseMs = 100;
  o.ReconnectPauseMs = 400;
  o.MaxAttempts = 3;
  RunCampaign(c, smsc, o, 30000, [](const TBulkSessionKeeper& k) { return k.GaveUp(); });
  ASSERT_TRUE(GaveUp);
  EXPECT_NE(Failure.find("no lasting session with the SMSC after 3 attempts (the SMSC ended the session"),
            std::string::npos) << Failure;
  // The campaign's own login and three sessions opened again.
  EXPECT_EQ(smsc.Logins(), 4);
  EXPECT_EQ(c.ReconnectAttempts(), (std::vector<int>{1, 2, 3}));
}

// Sessions that outlive ShortSessionMs keep the first attempt's number: each loss is opened again at
// once. The same SMSC with the threshold above their length makes every reconnect a further attempt.
struct TLastingCase {
  const char* Name;
  std::uint32_t ShortSessionMs;
  std::vector<int> Attempts;
};

class LastingSessions : public FlappingSmscTest, public ::testing::WithParamInterface<TLastingCase> {};

TEST_P(LastingSessions, ResetTheCountOfTheCampaignsKeeper) {
  const TLastingCase p = GetParam();
  TFlappingSmsc smsc(400);  // each session lasts 0.4 s
  TCampaign c;
  TBulkSessionOptions o;
  o.FirstPauseMs = 100;
  o.ShortSessionMs = p.ShortSessionMs;
  RunCampaign(c, smsc, o, 30000, [](const TBulkSessionKeeper& k) { return k.Reconnects() >= 3; });
  auto attempts = c.ReconnectAttempts();
  ASSERT_GE(attempts.size(), 3u);
  attempts.resize(3);
  EXPECT_EQ(attempts, p.Attempts);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastingSessions,
                         ::testing::Values(TLastingCase{"Lasting", 100, {1, 1, 1}},
                                           TLastingCase{"Short", kShortSessionMs, {1, 2, 3}}),
                         [](const ::testing::TestParamInfo<TLastingCase>& info) { return std::string(info.param.Name); });

// The control's keeper: the host submits one message after the other.
class ControlFlapping : public FlappingSmscTest {
protected:
  void Activate(TFlappingSmsc& Smsc) {
    Keeper = MakeOwned<TEMISessionKeeper>(nullptr);
    TEMIClient& e = *Keeper->Engine();
    e.SetParam("IP", "127.0.0.1");
    e.SetParam("PORT", std::to_string(Smsc.Port()));
    e.SetParam("USER", "4477");
    e.SetParam("PASSWORD", "secret");
    e.SetParam("REC_TIMEOUT", "500");
    e.SetParam("REPEAT_COUNT", "1");
    Keeper->SetActive(true);
  }
  // Submits and serves the timer until Done() or UntilMs have passed.
  void SubmitUntil(std::uint32_t UntilMs, const std::function<bool()>& Done) {
    TWindow window(UntilMs);
    while (!window.Over() && !(Done && Done())) {
      if (Keeper->Submit("0612345678", "", "x", false, 255, 0, 0, 0, 0) == 0) Errors.push_back(Keeper->LastErrorText());
      Main->RunUntil([] { return false; }, 20);
    }
  }
  void TearDown() override { Keeper.reset(); }

  TOwned<TEMISessionKeeper> Keeper;
  std::vector<std::string> Errors;
};

TEST_F(ControlFlapping, LogsInAgainOnlyAfterReconnectTimeout) {
  TFlappingSmsc smsc(0);
  Activate(smsc);
  const auto start = TClock::now();
  SubmitUntil(kWindowMs, nullptr);
  // The activation, and the one new session at once after the first drop; the next only after
  // RECONNECT_TIMEOUT (60 s).
  EXPECT_LE(smsc.LoginsBefore(start + std::chrono::milliseconds(kWindowMs)), 2);
  EXPECT_TRUE(Keeper->ReconnectPending());
  bool told = false;
  for (const auto& e : Errors) told = told || e.find("after its login; the next login in") != std::string::npos;
  EXPECT_TRUE(told) << (Errors.empty() ? std::string("no errors") : Errors.back());
  // Deactivating ends the wait for the next login at once.
  Keeper->SetActive(false);
  EXPECT_FALSE(Keeper->ReconnectPending());
}

TEST_F(ControlFlapping, LastingSessionsAreOpenedAgainAtOnce) {
  TFlappingSmsc smsc(400);
  Activate(smsc);
  Keeper->SetShortSessionMs(100);
  SubmitUntil(30000, [&] { return smsc.Logins() >= 4; });
  EXPECT_GE(smsc.Logins(), 4);
  EXPECT_FALSE(Keeper->ReconnectPending());
}

} // namespace
} // namespace tavrel::test
