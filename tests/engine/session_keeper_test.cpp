// Keeping a session alive: activation, submission with its one retry, reconnecting after the SMSC
// drops the link, the keepalive after idle time, and design mode.
#include <gtest/gtest.h>

#include <functional>

#include "emi/emi_session_keeper.h"
#include "platform/dispatcher.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {
namespace {

constexpr std::uint32_t kWait = 15000;

class SessionKeeperTest : public ::testing::Test {
protected:
  void SetUp() override {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Keeper = MakeOwned<TEMISessionKeeper>(nullptr);
    TEMIClient& e = *Keeper->Engine();
    e.SetParam("IP", "127.0.0.1");
    e.SetParam("PORT", std::to_string(Sim->Port()));
    e.SetParam("USER", "4477");
    e.SetParam("PASSWORD", "secret");
    e.SetParam("REC_TIMEOUT", "1000");
    e.SetParam("REPEAT_TIMEOUT", "50");
  }
  void TearDown() override {
    Keeper.reset();
    Sim->Stop();
  }

  int Logins() const {
    int n = 0;
    for (const auto& f : Sim->Frames()) n += f.Incoming && f.OT == 60 ? 1 : 0;
    return n;
  }
  bool Pump(const std::function<bool()>& until, std::uint32_t ms = kWait) { return Main->RunUntil(until, ms); }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  TOwned<TEMISessionKeeper> Keeper;
};

TEST_F(SessionKeeperTest, ActivationFeedsTheEngineFromTheParameters) {
  Keeper->Engine()->SetParam("REPEAT_COUNT", "3");
  Keeper->Engine()->SetParam("ETX_TIMEOUT", "not a number");
  Keeper->SetActive(true);
  EXPECT_TRUE(Keeper->Active());
  EXPECT_TRUE(Keeper->KeepAliveTimer()->Enabled());
  EXPECT_EQ(Keeper->Engine()->RecTimeout(), 1000);
  EXPECT_EQ(Keeper->Engine()->RepeatCount(), 3);
  EXPECT_EQ(Keeper->Engine()->ETXTimeout(), 1000);
  EXPECT_EQ(Keeper->Engine()->RepeatTimeout(), 50);
  Keeper->SetActive(false);
  EXPECT_FALSE(Keeper->KeepAliveTimer()->Enabled());
  // The connection of the last activation stays open until the next one replaces it.
  EXPECT_TRUE(Keeper->Transport()->Active());
}

TEST_F(SessionKeeperTest, FailedActivationLeavesEverythingOff) {
  Keeper->Engine()->SetParams(TStringList());
  EXPECT_THROW(Keeper->SetActive(true), ESocketError);  // no address to connect to
  EXPECT_FALSE(Keeper->Active());
  EXPECT_FALSE(Keeper->KeepAliveTimer()->Enabled());
  EXPECT_FALSE(Keeper->ReconnectPending());
}

TEST_F(SessionKeeperTest, SubmitOnANeverActivatedSessionReportsInactive) {
  EXPECT_EQ(Keeper->Submit("123", "", "x", false, 255, 0, 0, 0, 0), 0);
  EXPECT_EQ(Keeper->LastErrorText(), "Connection is inactive");
  EXPECT_FALSE(Keeper->TestConnection());
}

TEST_F(SessionKeeperTest, RefusedSubmitIsRetriedOnceOverANewConnection) {
  Keeper->SetActive(true);
  Sim->NakRecipient("123", 24);
  EXPECT_EQ(Keeper->Submit("123", "", "x", false, 255, 0, 0, 0, 0), 0);
  EXPECT_EQ(Keeper->LastErrorText(), "24-Message too long");
  int submits = 0;
  for (const auto& f : Sim->Frames()) submits += f.Incoming && f.OT == 51 && !f.Result ? 1 : 0;
  EXPECT_EQ(submits, 2);
  EXPECT_EQ(Logins(), 2);  // the second attempt logged in again on a new connection

  // A later success returns the time stamp and keeps the last error text.
  Sim->NakRecipient("123", 0);
  EXPECT_NE(Keeper->Submit("123", "", "x", false, 255, 0, 0, 0, 0), 0);
  EXPECT_EQ(Keeper->LastErrorText(), "24-Message too long");
}

TEST_F(SessionKeeperTest, DroppedLinkIsRebuiltBeforeTheNextSubmit) {
  Keeper->SetActive(true);
  Sim->AbortConnections();
  // Wait until the transport has noticed; the next submission reconnects first.
  ASSERT_TRUE(Pump([&] { return Keeper->Transport()->Socket() && !Keeper->Transport()->Socket()->Connected(); }));
  EXPECT_NE(Keeper->Submit("123", "", "after the drop", false, 255, 0, 0, 0, 0), 0);
  EXPECT_EQ(Logins(), 2);
}

TEST_F(SessionKeeperTest, TimerRebuildsAnIdleLinkThatFailsItsKeepAlive) {
  Keeper->Engine()->SetParam("SMT_KEEPALIVE_INTERVAL", "1");
  Keeper->SetActive(true);
  // An idle but healthy link gets a keepalive once the interval has passed.
  ASSERT_TRUE(Pump([&] {
    for (const auto& f : Sim->Frames())
      if (f.Incoming && f.OT == 31) return true;
    return false;
  }));
  EXPECT_EQ(Logins(), 1);
  // A silent SMSC fails the next test: the timer rebuilds the connection and logs in again.
  Keeper->Engine()->SetParam("REC_TIMEOUT", "200");
  Keeper->Engine()->SetParam("REPEAT_COUNT", "1");
  Sim->SetSilent(true);
  ASSERT_TRUE(Pump([&] { return Logins() >= 2; }));
  Sim->SetSilent(false);
  // The failed login leaves a reconnect pending (or the retry already got through).
  EXPECT_TRUE(Pump([&] { return Keeper->Active() || Keeper->ReconnectPending(); }));
}

TEST_F(SessionKeeperTest, PendingReconnectIsRetriedAfterReconnectTimeout) {
  Keeper->Engine()->SetParam("RECONNECT_TIMEOUT", "1");
  Keeper->SetActive(true);
  // Make the rebuild fail: the SMSC refuses logins now.
  Keeper->Engine()->SetParam("PASSWORD", "wrong");
  Sim->AbortConnections();
  ASSERT_TRUE(Pump([&] { return !Keeper->Transport()->Socket() || !Keeper->Transport()->Socket()->Connected(); }));
  EXPECT_EQ(Keeper->Submit("123", "", "x", false, 255, 0, 0, 0, 0), 0);
  EXPECT_EQ(Keeper->LastErrorText(), "07-Authentication failure");
  EXPECT_FALSE(Keeper->Active());
  EXPECT_TRUE(Keeper->ReconnectPending());
  // With the right password back, the timer's retry opens the session by itself.
  Keeper->Engine()->SetParam("PASSWORD", "secret");
  EXPECT_TRUE(Pump([&] { return Keeper->Active(); }));
  EXPECT_FALSE(Keeper->ReconnectPending());
}

TEST_F(SessionKeeperTest, NoAutomaticReconnectWhenSwitchedOff) {
  Keeper->Engine()->SetParam("RECONNECT_TIMEOUT", "0");
  Keeper->SetActive(true);
  Keeper->Engine()->SetParam("PASSWORD", "wrong");
  Sim->AbortConnections();
  ASSERT_TRUE(Pump([&] { return !Keeper->Transport()->Socket() || !Keeper->Transport()->Socket()->Connected(); }));
  EXPECT_EQ(Keeper->Submit("123", "", "x", false, 255, 0, 0, 0, 0), 0);
  EXPECT_FALSE(Keeper->ReconnectPending());
  EXPECT_FALSE(Keeper->Active());
}

// A host submits again from OnBusyChanged(false) of its own Submit: each Submit keeps its own
// outcome, so the outer one is neither retried after the nested one's refusal nor taken for
// accepted after the nested one's acceptance.
struct TNestedCase {
  bool OuterRefused;
  bool NestedRefused;
};

class NestedSubmitOutcome : public SessionKeeperTest, public ::testing::WithParamInterface<TNestedCase> {};

TEST_P(NestedSubmitOutcome, EachSubmitKeepsItsOwnOutcome) {
  const TNestedCase c = GetParam();
  if (c.OuterRefused) Sim->NakRecipient("111", 24);
  if (c.NestedRefused) Sim->NakRecipient("222", 6);
  Keeper->SetActive(true);
  bool nestedDone = false;
  TDateTime nestedStamp = 0;
  Keeper->Engine()->OnBusyChanged = [&](TComponent*, bool busy) {
    if (busy || nestedDone) return;
    nestedDone = true;
    nestedStamp = Keeper->Submit("222", "", "nested", false, 255, 0, 0, 0, 0);
  };
  const TDateTime outer = Keeper->Submit("111", "", "outer", false, 255, 0, 0, 0, 0);
  Keeper->Engine()->OnBusyChanged = nullptr;
  ASSERT_TRUE(nestedDone);
  EXPECT_EQ(outer != 0, !c.OuterRefused) << Keeper->LastErrorText();
  EXPECT_EQ(nestedStamp != 0, !c.NestedRefused);
  if (c.OuterRefused) {
    EXPECT_NE(Keeper->LastErrorText().find("24"), std::string::npos) << Keeper->LastErrorText();
  }
  // An accepted message goes out once; a refused one once more over a new link.
  int outerWrites = 0;
  for (const auto& f : Sim->Frames())
    if (f.Incoming && f.OT == 51 && !f.Result && f.Field(0) == "111") ++outerWrites;
  EXPECT_EQ(outerWrites, c.OuterRefused ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, NestedSubmitOutcome,
                         ::testing::Values(TNestedCase{false, true}, TNestedCase{true, false}));

TEST_F(SessionKeeperTest, DesignModeOpensNoSessionAndStartsNoTimer) {
  Keeper->SetDesigning(true);
  Keeper->SetActive(true);
  EXPECT_TRUE(Keeper->Active());
  EXPECT_FALSE(Keeper->KeepAliveTimer()->Enabled());
  EXPECT_FALSE(Keeper->Transport()->Active());
  EXPECT_EQ(Sim->ConnectionCount(), 0);
}

} // namespace
} // namespace tavrel::test
