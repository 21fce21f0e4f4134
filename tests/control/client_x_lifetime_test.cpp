// What hosts really do with the control's lifetime: let go of it inside one of its events or while its
// timer runs (closing a form from a handler), and let go of it with a session open and messages still
// waiting for this thread. The control stays whole until the code that fired the event has returned,
// is destroyed afterwards on its own thread, and no event reaches the host once it has let go.
#include "control_host.h"

#include <atomic>

#include "control/module.h"

namespace tavrel::test {
namespace {

enum class TTrigger { Delivery, Submit, Keepalive };

struct TReleaseCase {
  const char* Name;
  DISPID Event;  // the event inside which the host lets go
  TTrigger Trigger;
};

std::string CaseName(const ::testing::TestParamInfo<TReleaseCase>& info) { return info.param.Name; }

class ReleaseInsideEvent : public ControlTest, public ::testing::WithParamInterface<TReleaseCase> {};

TEST_P(ReleaseInsideEvent, ControlGoesAfterTheEventHasReturned) {
  const TReleaseCase c = GetParam();
  Sink.KeepItems = false;
  CreateControl();
  PointAtSimulator();
  if (c.Trigger == TTrigger::Keepalive) Set(L"SMT_KEEPALIVE_INTERVAL", L"1");
  Activate();
  ASSERT_EQ(Sim->ConnectionCount(), 1);

  // The host drops every reference it holds, as closing a form does: no Unadvise, no Close, no
  // deactivation. OnRxCommandBeforeAcknowledge and OnLog may come on the reader thread.
  std::atomic<bool> armed{true}, letGo{false};
  Sink.SetOnEvent([&](const TEvent& e) {
    if (e.Id != c.Event || !armed.exchange(false)) return;
    Point.Reset();
    Control.Reset();
    letGo = true;
  });

  switch (c.Trigger) {
    case TTrigger::Delivery:
      Sim->SendDeliverSM("4477", "0611111111", "goodbye");
      break;
    case TTrigger::Submit: {
      // The host's only reference goes inside the call; the call still completes.
      IEMIClientX* raw = Control.Get();
      TBStr t(SysAllocString(L"0612345678")), s(SysAllocString(L"")), m(SysAllocString(L"last words"));
      EXPECT_GT(raw->Submit(t.Get(), s.Get(), m.Get(), VARIANT_FALSE, 255, 0, 0, 0, 0), 40000.0);
      break;
    }
    case TTrigger::Keepalive:
      break;  // the idle check's keepalive exchange, on the next ticks of this thread's loop
  }
  // Destroyed on this thread once its message loop runs: the session ends and nothing stays alive.
  ASSERT_TRUE(Pump([&] { return letGo && ServerLockCount() == 0 && Sim->ConnectionCount() == 0; }))
      << "let go: " << letGo << ", live objects: " << ServerLockCount()
      << ", connections: " << Sim->ConnectionCount();
}

INSTANTIATE_TEST_SUITE_P(
    Events, ReleaseInsideEvent,
    ::testing::Values(TReleaseCase{"OnLog", 5, TTrigger::Delivery},
                      TReleaseCase{"OnBusyChangedDuringSubmit", 1, TTrigger::Submit},
                      TReleaseCase{"OnRxCommand", 10, TTrigger::Delivery},
                      TReleaseCase{"OnRxCommandBeforeAcknowledge", 11, TTrigger::Delivery},
                      TReleaseCase{"OnBusyChangedOfTheKeepalive", 1, TTrigger::Keepalive}),
    CaseName);

TEST_F(ControlTest, NoEventReachesTheHostOnceItHasLetGo) {
  Sink.KeepItems = false;
  CreateControl();
  PointAtSimulator();
  Activate();
  // Two messages acknowledged on the reader thread and waiting for this thread's hand-off, which
  // has not run: this thread has not pumped.
  Sim->SendDeliverSM("4477", "0611111111", "one");
  const int last = Sim->SendDeliverSM("4477", "0611111111", "two");
  ASSERT_TRUE(Sim->WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == last; },
                                kWait));

  std::atomic<bool> letGo{false};
  std::atomic<int> late{0};
  Sink.SetOnEvent([&](const TEvent&) {
    if (letGo) ++late;
  });
  letGo = true;
  Point.Reset();
  Control.Reset();  // the last reference, outside any event: the control goes now
  EXPECT_EQ(late.load(), 0) << "an event reached the host while the control was being destroyed";
  ASSERT_TRUE(Pump([&] { return ServerLockCount() == 0 && Sim->ConnectionCount() == 0; }));
  EXPECT_EQ(late.load(), 0);
}

} // namespace
} // namespace tavrel::test
