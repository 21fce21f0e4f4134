// EMIClientX against the simulator: activation with and without an SMSC, submissions accepted,
// refused and retried, or refused for an inactive connection, reconnection after a dropped link.
#include "control_host.h"

namespace tavrel::test {
namespace {

TEST_F(ControlTest, ActivationWithoutAnAddressFailsWithErrorInfoAndStartsNothing) {
  CreateControl();
  EXPECT_EQ(Control->IsBusy(), VARIANT_FALSE);
  const HRESULT hr = Control->put_Active(VARIANT_TRUE);
  EXPECT_EQ(hr, E_UNEXPECTED) << HexOf(hr);
  EXPECT_NE(ErrorInfoText(), "<none>");
  VARIANT_BOOL active = VARIANT_TRUE;
  EXPECT_EQ(Control->get_Active(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  EXPECT_FALSE(Impl()->Keeper()->KeepAliveTimer()->Enabled());
  EXPECT_FALSE(Impl()->Keeper()->ReconnectPending());
}

TEST_F(ControlTest, ActivationLogsInAndRunsTheTimerUntilDeactivated) {
  CreateControl();
  PointAtSimulator();
  Activate();
  VARIANT_BOOL active = VARIANT_FALSE;
  EXPECT_EQ(Control->get_Active(&active), S_OK);
  EXPECT_EQ(active, VARIANT_TRUE);
  EXPECT_EQ(Logins(), 1);
  EXPECT_TRUE(Impl()->Keeper()->KeepAliveTimer()->Enabled());
  // The engine's log reaches the host: the login frame as sent, on channel 1.
  bool sawLogin = false;
  for (const auto& e : Sink.Snapshot())
    if (e.Id == 5 && e.Channel == 1 && e.Data.find("/60/") != std::string::npos) sawLogin = true;
  EXPECT_TRUE(sawLogin);

  EXPECT_EQ(Control->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Control->get_Active(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  EXPECT_FALSE(Impl()->Keeper()->KeepAliveTimer()->Enabled());
}

TEST_F(ControlTest, BusyCountFiresBusyChangedOnItsEdges) {
  CreateControl();
  Control->Busy();
  Control->Busy();
  EXPECT_EQ(Control->IsBusy(), VARIANT_TRUE);
  Control->Unbusy();
  Control->Unbusy();
  Control->Unbusy();  // below zero is ignored
  EXPECT_EQ(Control->IsBusy(), VARIANT_FALSE);
  std::vector<bool> changes;
  for (const auto& e : Sink.Snapshot())
    if (e.Id == 1) changes.push_back(e.Busy);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(ControlTest, AcceptedSubmissionReturnsTheTimeStampAsDate) {
  CreateControl();
  PointAtSimulator();
  Activate();
  const DATE stamp = SubmitTo(L"0612345678", L"hello");
  EXPECT_GT(stamp, 40000.0) << LastError();  // a date after 2009
  EXPECT_EQ(Count(51, true), 1);
  EXPECT_EQ(Control->TestConnection(), VARIANT_TRUE);
}

TEST_F(ControlTest, RefusedSubmissionIsRetriedOnceOverARebuiltLink) {
  CreateControl();
  PointAtSimulator();
  Activate();
  Sim->NakRecipient("0699999999", 2);
  EXPECT_EQ(SubmitTo(L"0699999999", L"refused"), 0.0);
  EXPECT_EQ(Count(51, true), 2);
  EXPECT_EQ(Logins(), 2);  // the second attempt went over a new session
  // Both refusals read alike; the text is the second one's, and it names the refusal.
  EXPECT_FALSE(LastError().empty());
  EXPECT_NE(LastError(), "Connection is inactive");
  // A later success leaves the text alone.
  EXPECT_GT(SubmitTo(L"0612345678", L"fine"), 0.0);
  EXPECT_FALSE(LastError().empty());
}

TEST_F(ControlTest, SubmissionOnANeverActivatedControlReportsInactive) {
  CreateControl();
  PointAtSimulator();
  EXPECT_EQ(SubmitTo(L"0612345678", L"x"), 0.0);
  EXPECT_EQ(LastError(), "Connection is inactive");
  EXPECT_EQ(Control->TestConnection(), VARIANT_FALSE);
  EXPECT_EQ(Sim->ConnectionCount(), 0);
}

TEST_F(ControlTest, TimerRebuildsTheLinkAfterTheSmscDropsIt) {
  CreateControl();
  PointAtSimulator();
  Set(L"SMT_KEEPALIVE_INTERVAL", L"1");
  Activate();
  Sim->AbortConnections();
  // The idle check finds the link gone and logs in again, served by this thread's message loop.
  ASSERT_TRUE(Pump([&] { return Logins() >= 2 && Sim->ConnectionCount() == 1; })) << Logins();
  VARIANT_BOOL active = VARIANT_FALSE;
  EXPECT_EQ(Control->get_Active(&active), S_OK);
  EXPECT_EQ(active, VARIANT_TRUE);
  EXPECT_GT(SubmitTo(L"0612345678", L"after"), 0.0) << LastError();
}

TEST_F(ControlTest, DesignModeOpensNoSessionAndStartsNoTimer) {
  CreateControl(VARIANT_FALSE);
  PointAtSimulator();
  EXPECT_EQ(Control->put_Active(VARIANT_TRUE), S_OK);
  EXPECT_FALSE(Impl()->Keeper()->KeepAliveTimer()->Enabled());
  EXPECT_EQ(Sim->ConnectionCount(), 0);
  EXPECT_EQ(Logins(), 0);
}

} // namespace
} // namespace tavrel::test
