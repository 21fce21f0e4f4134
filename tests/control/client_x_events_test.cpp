// Receive events through the one sink: items for operations 52 and 53, Null for everything else, the
// host's verdicts before the acknowledgement, and host failures that never reach the engine.
#include "control_host.h"

namespace tavrel::test {
namespace {

// Picks the events with one dispatch id and one operation, in the order they were recorded. The
// copies are independent of the sink, so later events do not change the result.
std::vector<TEvent> Of(const std::vector<TEvent>& all, DISPID id, int ot) {
  std::vector<TEvent> r;
  for (const auto& e : all)
    if (e.Id == id && e.OT == ot) r.push_back(e);
  return r;
}

// Reads a property by name through IDispatch, as a scripting host would. Failures come back as
// bracketed texts, so a comparison shows which step went wrong instead of crashing.
std::string Text(IDispatch* item, const wchar_t* name) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  if (FAILED(item->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id))) return "<no member>";
  DISPPARAMS none = {};
  VARIANT v;
  VariantInit(&v);
  if (FAILED(item->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
    return "<failed>";
  // The text is copied out before VariantClear releases the string that the variant owns.
  std::string s = v.vt == VT_BSTR ? Narrow(v.bstrVal) : "<not text>";
  VariantClear(&v);
  return s;
}

// The acknowledgement the control sent for the simulator's operation with this TRN.
bool Acknowledged(const TSmscSimulator& sim, int ot, int trn) {
  for (const auto& f : sim.Frames())
    if (f.Incoming && f.Result && f.OT == ot && f.TRN == trn) return true;
  return false;
}

TEST_F(ControlTest, DeliveryAndNotificationCarryItemsAndResultsCarryNull) {
  CreateControl();
  PointAtSimulator();
  Activate();
  // Events raised during activation are dropped, so the counts below cover only this submission
  // and what the simulator sends.
  Sink.Clear();
  EXPECT_GT(SubmitTo(L"0612345678", L"notify me", 1), 0.0) << LastError();
  Sim->SendDeliverSM("4477", "0611111111", "hi there");
  ASSERT_TRUE(Pump([&] {
    auto all = Sink.Snapshot();
    // The delivery and the notification may arrive in either order, so the wait ends only when
    // both have been seen.
    return !Of(all, 10, 52).empty() && !Of(all, 10, 53).empty();
  }));
  const auto all = Sink.Snapshot();

  // The answer to the control's own submission: a result frame, no item.
  const auto submitResult = Of(all, 11, 51);
  // The wait above did not cover this event, so its presence is asserted before the first element
  // is used.
  ASSERT_FALSE(submitResult.empty());
  EXPECT_TRUE(submitResult[0].Result);
  EXPECT_EQ(submitResult[0].ItemType, VT_NULL);

  const auto delivered = Of(all, 10, 52);
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_EQ(delivered[0].ItemType, VT_DISPATCH);
  EXPECT_FALSE(delivered[0].Result);
  // The host kept the item beyond the event: still readable.
  EXPECT_EQ(Text(delivered[0].Item.Get(), L"Msg"), "hi there");
  EXPECT_TRUE(delivered[0].Item.Query<IEMIRetrieveDeliveryItem>());
  // The same delivery is also announced once under id 11, and that event carries an item too,
  // unlike the result frame for operation 51.
  ASSERT_EQ(Of(all, 11, 52).size(), 1u);
  EXPECT_EQ(Of(all, 11, 52)[0].ItemType, VT_DISPATCH);

  const auto notified = Of(all, 10, 53);
  ASSERT_EQ(notified.size(), 1u);
  ASSERT_EQ(notified[0].ItemType, VT_DISPATCH);
  EXPECT_TRUE(notified[0].Item.Query<IEMIRetrieveDeliveryNotificationItem>());
}

// What one verdict must lead to: whether the simulator gets an acknowledgement, and whether the
// delivery goes on to the host as the event with id 10.
struct TVerdictCase {
  LONG Verdict;
  bool Acknowledged;
  bool RxCommand;
};

class VerdictTest : public ControlTest, public ::testing::WithParamInterface<TVerdictCase> {};

TEST_P(VerdictTest, HostVerdictDecidesAcknowledgementAndHandOff) {
  const TVerdictCase c = GetParam();
  CreateControl();
  PointAtSimulator();
  Activate();
  Sink.Clear();
  Sink.PushVerdict(c.Verdict);
  // Verdicts are used in order, one per delivery. The second delivery gets 0 so that it is certain
  // to produce the event and the acknowledgement waited for below.
  Sink.PushVerdict(0);
  const int first = Sim->SendDeliverSM("4477", "0611111111", "first");
  const int second = Sim->SendDeliverSM("4477", "0611111111", "second");
  // Frames are handled in order: once the second is through, the first's fate is settled.
  ASSERT_TRUE(Pump([&] {
    for (const auto& e : Sink.Snapshot())
      if (e.Id == 10 && e.OT == 52 && e.TRN == second) return true;
    return false;
  }));
  // The event and the acknowledgement are observed in different places, the sink and the
  // simulator, so both are awaited before the absence of either is judged for the first delivery.
  ASSERT_TRUE(Sim->WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.Result && f.TRN == second; }, kWait));
  EXPECT_EQ(Acknowledged(*Sim, 52, first), c.Acknowledged);
  bool handedOn = false;
  for (const auto& e : Sink.Snapshot())
    if (e.Id == 10 && e.OT == 52 && e.TRN == first) handedOn = true;
  EXPECT_EQ(handedOn, c.RxCommand);
}

// Verdict 1 acknowledges but hands nothing on, and 2 does neither. The value 7 behaves like 0, so
// an unknown verdict does not lose a message.
INSTANTIATE_TEST_SUITE_P(Verdicts, VerdictTest,
                         ::testing::Values(TVerdictCase{0, true, true}, TVerdictCase{1, true, false},
                                           TVerdictCase{2, false, false}, TVerdictCase{7, true, true}));

TEST_F(ControlTest, FailingHostHandlersNeverReachTheEngine) {
  // Set before the control is created, so that the handlers already fail for events raised while
  // it is created and activated.
  Sink.FailAll = true;
  CreateControl();
  PointAtSimulator();
  Activate();
  EXPECT_GT(SubmitTo(L"0612345678", L"still works"), 0.0) << LastError();
  const int trn = Sim->SendDeliverSM("4477", "0611111111", "x");
  ASSERT_TRUE(Sim->WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; },
                                kWait));
  // The sink records an event even when it answers with a failure. Finding this one shows that the
  // control kept delivering after earlier handlers had failed.
  ASSERT_TRUE(Pump([&] { return !Of(Sink.Snapshot(), 10, 52).empty(); }));
}

TEST_F(ControlTest, WithoutASinkEventsAreConsumedSilently) {
  CreateControl(VARIANT_TRUE, false);
  PointAtSimulator();
  Activate();
  const int trn = Sim->SendDeliverSM("4477", "0611111111", "nobody listens");
  // With no host to give a verdict, the delivery must still be acknowledged, just as for verdict
  // 0.
  EXPECT_TRUE(Sim->WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; },
                                kWait));
  EXPECT_TRUE(Sink.Snapshot().empty());
}

TEST_F(ControlTest, SecondSinkIsRefused) {
  CreateControl();
  TSink other;
  DWORD cookie = 0;
  // CreateControl has already connected the fixture's own sink, which takes the only place, so a
  // further Advise must return the limit error.
  EXPECT_EQ(Point->Advise(static_cast<IDispatch*>(&other), &cookie), CONNECT_E_ADVISELIMIT);
}

} // namespace
} // namespace tavrel::test
