// The simulator playing an operator account's limits against a raw client: a rate per account shared
// by its sessions, a window per session (NAK or silence for the excess), a number of sessions per
// user, and a round trip that keeps the answers in order. Outcomes are checked against the
// simulator's own record of its decisions, never against a wall clock.
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/exceptions.h"
#include "smsc_sim/sim_fixture.h"
#include "tools/smsc_sim/sim_script.h"

namespace tavrel::test {
namespace {

// A submit (51) to Recipient with TRN, as the text between STX and ETX.
std::string SubmitText(int Trn, const std::string& Recipient) {
  char T[16];
  std::snprintf(T, sizeof T, "%02d", Trn);
  return TestFrame(T, "O", "51", Recipient + "/4477/////////////////3//48690A///////////////");
}

std::string Recipient(int I) { return "49151" + std::to_string(1000000 + I); }

// The submits for TRNs From..From+Count-1 in one write.
void SendBurst(TRawClient& C, int From, int Count) {
  std::string Bytes;
  for (int I = From; I < From + Count; ++I) Bytes += "\x02" + SubmitText(I, Recipient(I)) + "\x03";
  ASSERT_TRUE(C.SendBytes(Bytes));
}

struct TAnswer {
  int TRN = -1;
  std::string Ack;  // "A" or "N"
  std::string Code;
};

TAnswer ReadAnswer(TRawClient& C) {
  const auto Text = C.Next();
  if (!Text) return {};
  const auto F = TestFields(*Text);
  EXPECT_TRUE(TestCheckSumRight(*Text)) << *Text;
  EXPECT_EQ(F[3], "51") << *Text;
  return {std::stoi(F[0]), F[4], F[4] == "N" ? F[5] : ""};
}

class SimAccountTest : public SimTest {};

// ---- rate: a sliding one-second window per account

struct TRateCase {
  const char* Name;
  bool Login;       // false: no login, the account is the client's address
  int Sessions;     // clients of the account, one after the other
  int PerSession;   // submissions each sends in one write
  const char* Account;
};

class SimAccountRate : public SimAccountTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(SimAccountRate, RefusesExactlyTheExcessWithNak04) {
  const TRateCase& Case = GetParam();
  constexpr int Rate = 5;
  Config.Account.Rate = Rate;
  Config.RequireLogin = Case.Login;
  std::vector<std::unique_ptr<TRawClient>> Clients;
  for (int S = 0; S < Case.Sessions; ++S) Clients.push_back(Case.Login ? LoggedIn() : Connect());

  int Acked = 0, Naked04 = 0;
  for (int S = 0; S < Case.Sessions; ++S) {
    // Each session starts once the one before has all its answers, well within the same second.
    SendBurst(*Clients[S], 0, Case.PerSession);
    for (int I = 0; I < Case.PerSession; ++I) {
      const TAnswer A = ReadAnswer(*Clients[S]);
      ASSERT_EQ(A.TRN, I) << "answer " << I << " of session " << S;
      if (A.Ack == "A") ++Acked;
      else if (A.Code == "04") ++Naked04;
    }
  }
  ASSERT_EQ(Acked + Naked04, Case.Sessions * Case.PerSession) << "an answer that is neither ACK nor NAK 04";

  const auto Decisions = Sim().SubmitDecisions();
  ASSERT_EQ(Decisions.size(), static_cast<std::size_t>(Case.Sessions * Case.PerSession));
  std::vector<std::int64_t> Accepted;
  int Refused = 0;
  for (const auto& D : Decisions) {
    EXPECT_EQ(D.Account, Case.Account);
    EXPECT_TRUE(D.Limit == TSimLimit::None || D.Limit == TSimLimit::Rate);
    if (D.Limit == TSimLimit::Rate) {
      EXPECT_EQ(D.NakCode, 4);
      ++Refused;
    } else {
      Accepted.push_back(D.AtMs);
    }
  }
  // What the clients got is what the simulator decided.
  EXPECT_EQ(Naked04, Refused);
  EXPECT_EQ(Acked, static_cast<int>(Accepted.size()));
  // The window, from the record alone: an accepted one had fewer than Rate accepted in the 1000 ms
  // before it; a refused one had Rate.
  const auto InSecondBefore = [&](std::int64_t At) {
    return std::count_if(Accepted.begin(), Accepted.end(), [At](std::int64_t T) { return T > At - 1000 && T <= At; });
  };
  for (const auto& D : Decisions) {
    if (D.Limit == TSimLimit::Rate) EXPECT_EQ(InSecondBefore(D.AtMs), Rate) << "refused at " << D.AtMs;
    else EXPECT_LE(InSecondBefore(D.AtMs), Rate) << "accepted at " << D.AtMs;
  }
  const auto [First, Last] = std::minmax_element(Accepted.begin(), Accepted.end());
  const std::int64_t Span = Decisions.back().AtMs - Decisions.front().AtMs;
  if (Span < 1000) EXPECT_EQ(Accepted.size(), static_cast<std::size_t>(Rate)) << "all within " << Span << " ms";
  else EXPECT_LE(static_cast<std::int64_t>(Accepted.size()), Rate * (1 + (*Last - *First) / 1000 + 1));
  EXPECT_TRUE(Refused == 0 || WaitLog("refused, rate limit: " + std::string(Case.Account) +
                                      " had 5 accepted in the last 1000 ms (5/s): NAK 04"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimAccountRate,
    ::testing::Values(TRateCase{"OneSessionBurst", true, 1, 20, "4477"},
                      TRateCase{"TwoSessionsShareTheLogin", true, 2, 10, "4477"},
                      TRateCase{"NoLoginCountsByAddress", false, 2, 10, "127.0.0.1"}),
    [](const ::testing::TestParamInfo<TRateCase>& I) { return std::string(I.param.Name); });

// ---- window: unanswered submissions on one session, held by the round trip

struct TWindowCase {
  const char* Name;
  bool Silent;
};

class SimAccountWindow : public SimAccountTest, public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(SimAccountWindow, ExcessGetsNak04OrNoAnswer) {
  const TWindowCase& Case = GetParam();
  Config.Account.Window = 3;
  Config.Account.WindowSilent = Case.Silent;
  Config.Account.AnswerDelayMs = 300;  // holds the first answers while the rest arrive
  auto C = LoggedIn();
  SendBurst(*C, 0, 5);
  for (int I = 0; I < (Case.Silent ? 3 : 5); ++I) {
    const TAnswer A = ReadAnswer(*C);
    ASSERT_EQ(A.TRN, I);
    EXPECT_EQ(A.Ack, I < 3 ? "A" : "N");
    EXPECT_EQ(A.Code, I < 3 ? "" : "04");
  }
  // The window is free once its answers have left: the next submit is accepted, and (answers of a
  // session keep their order) its answer is the next frame, so a silent excess got nothing.
  SendBurst(*C, 5, 1);
  const TAnswer Next = ReadAnswer(*C);
  EXPECT_EQ(Next.TRN, 5);
  EXPECT_EQ(Next.Ack, "A");

  const auto Decisions = Sim().SubmitDecisions();
  ASSERT_EQ(Decisions.size(), 6u);
  for (int I = 0; I < 6; ++I) {
    const bool Over = I == 3 || I == 4;
    EXPECT_EQ(Decisions[I].TRN, I);
    EXPECT_EQ(Decisions[I].Limit, Over ? TSimLimit::Window : TSimLimit::None) << I;
    EXPECT_EQ(Decisions[I].Answered, !(Over && Case.Silent)) << I;
    EXPECT_EQ(Decisions[I].NakCode, Over && !Case.Silent ? 4 : -1) << I;
  }
  EXPECT_TRUE(WaitLog(std::string("refused, window limit: 3 of 3 unanswered on this session: ") +
                      (Case.Silent ? "not answered" : "NAK 04")));
}

INSTANTIATE_TEST_SUITE_P(Cases, SimAccountWindow,
                         ::testing::Values(TWindowCase{"Nak", false}, TWindowCase{"Silent", true}),
                         [](const ::testing::TestParamInfo<TWindowCase>& I) { return std::string(I.param.Name); });

// ---- sessions per user

TEST_F(SimAccountTest, OneLoginTooManyIsRefusedAndClosedUntilASessionEnds) {
  Config.Account.Sessions = 2;
  auto First = LoggedIn();
  auto Second = LoggedIn();
  const std::string Refusal = TestFrame("00", "R", "60", "N/04//");
  {
    auto Third = Connect();
    ASSERT_TRUE(Third->Send(PeerLogin));
    EXPECT_EQ(Third->Next(), Refusal);
    EXPECT_TRUE(Third->WaitClosed());
  }
  // A session that logs in again is still one session.
  ASSERT_TRUE(Second->Send(PeerLogin));
  EXPECT_EQ(Second->Next(), PeerLoginAck);

  First->Close();
  ASSERT_TRUE(WaitLog("#1 session of 4477 ended, 1 still open"));
  auto Fourth = LoggedIn();

  const auto Logins = Sim().LoginDecisions();
  ASSERT_EQ(Logins.size(), 5u);
  const struct {
    int Connection;
    bool Accepted;
    int SessionsOpen;
  } Expected[] = {{1, true, 0}, {2, true, 1}, {3, false, 2}, {2, true, 2}, {4, true, 1}};
  for (std::size_t I = 0; I < Logins.size(); ++I) {
    EXPECT_EQ(Logins[I].User, "4477") << I;
    EXPECT_EQ(Logins[I].Connection, Expected[I].Connection) << I;
    EXPECT_EQ(Logins[I].Accepted, Expected[I].Accepted) << I;
    EXPECT_EQ(Logins[I].Limit, Expected[I].Accepted ? TSimLimit::None : TSimLimit::Sessions) << I;
    EXPECT_EQ(Logins[I].SessionsOpen, Expected[I].SessionsOpen) << I;
  }
  EXPECT_TRUE(WaitLog("#3 login refused, session limit: 4477 has 2 of 2 sessions open: NAK 04, closing"));
}

// ---- round trip

TEST_F(SimAccountTest, AnswerDelayHoldsEveryAnswerAndKeepsTheirOrder) {
  constexpr std::uint32_t RoundTripMs = 300;
  Config.Account.AnswerDelayMs = RoundTripMs;
  auto C = LoggedIn();
  SendBurst(*C, 0, 5);
  // Answers asked for after the round trip is shortened still leave after the earlier ones (which
  // had theirs fixed when they were recorded).
  ASSERT_TRUE(Sim().WaitForFrame([](const TSimFrame& F) { return F.Incoming && F.OT == 51 && F.TRN == 4; }, WaitMs));
  TSimAccountLimits Limits = Sim().AccountLimits();
  Limits.AnswerDelayMs = 0;
  Sim().SetAccountLimits(Limits);
  SendBurst(*C, 5, 5);
  for (int I = 0; I < 10; ++I) {
    const TAnswer A = ReadAnswer(*C);
    ASSERT_EQ(A.TRN, I);
    EXPECT_EQ(A.Ack, "A");
  }
  // Each of the first five left no sooner than the round trip after its request (the login's
  // answer, before, was held too).
  std::map<int, TDateTime> Asked;
  int Checked = 0;
  for (const auto& F : Sim().Frames()) {
    if (F.OT != 51) continue;
    if (F.Incoming) Asked[F.TRN] = F.Time;
    else if (F.TRN < 5 && Asked.count(F.TRN)) {
      EXPECT_GE((F.Time - Asked[F.TRN]) * 86400000.0, RoundTripMs - 5.0) << "TRN " << F.TRN;
      ++Checked;
    }
  }
  EXPECT_EQ(Checked, 5);
}

// ---- the limits as scenario commands

TEST_F(SimAccountTest, ScenarioCommandsSetTheLimitsAndClearKeepsThem) {
  TSimScript Script(Sim(), [](const std::string&) {});
  Script.Execute("account-rate 5");
  Script.Execute("account-window 3 silent");
  Script.Execute("account-sessions 2");
  Script.Execute("answer-delay 100");
  Script.Execute("clear");
  TSimAccountLimits L = Sim().AccountLimits();
  EXPECT_EQ(L.Rate, 5);
  EXPECT_EQ(L.Window, 3);
  EXPECT_TRUE(L.WindowSilent);
  EXPECT_EQ(L.Sessions, 2);
  EXPECT_EQ(L.AnswerDelayMs, 100u);
  EXPECT_TRUE(WaitLog("account limits: rate 5/s, window 3 (silent), sessions 2, answer delay 100 ms"));

  Script.Execute("account-window 4");  // the excess keeps its treatment
  EXPECT_TRUE(Sim().AccountLimits().WindowSilent);
  Script.Execute("account-window 4 nak");
  Script.Execute("account-rate off");
  Script.Execute("account-sessions off");
  Script.Execute("answer-delay 0");
  L = Sim().AccountLimits();
  EXPECT_EQ(L.Rate, 0);
  EXPECT_EQ(L.Window, 4);
  EXPECT_FALSE(L.WindowSilent);
  EXPECT_EQ(L.Sessions, 0);
  EXPECT_EQ(L.AnswerDelayMs, 0u);

  for (const char* Bad : {"account-window 3 maybe", "account-rate", "account-sessions -1", "answer-delay soon"})
    EXPECT_THROW(Script.Execute(Bad), Exception) << Bad;
}

} // namespace
} // namespace tavrel::test
