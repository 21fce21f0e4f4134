// A control made on a single-threaded apartment's thread that then ends without ever running its
// message loop, released afterwards from another thread. Nothing can destroy it any more (its window,
// timer and engine hand-off belonged to the ended thread, and COM serves an apartment's objects only
// on its thread): the release must neither crash nor hang, the control must give the host back its
// client site and event sink (the host's own objects, which would otherwise live as long as the
// process), and the library counts it as left behind. The library stays loaded meanwhile (code of
// the control's engine may still run), which is why this runs as a program of its own: the other
// control tests expect no live object at their end.
#include "control_host.h"

#include <thread>

#include "control/module.h"
#include "hosting/server/activex_component.h"

namespace tavrel::test {
namespace {

// The references an object of the host holds at this moment (its count has no other reader).
template <class T>
ULONG References(T& object) {
  const ULONG n = object.AddRef();
  object.Release();
  return n - 1;
}

struct TOrphanCase {
  const char* What;
  bool Session;  // the session was open when the thread ended
};

TEST_F(ControlTest, AControlLeftByAnEndedThreadGivesBackTheHostsObjectsAndIsCounted) {
  const TOrphanCase cases[] = {{"idle", false}, {"with a session open", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const long orphansBefore = OrphanedControls();
    const ULONG siteRefs = References(Site), sinkRefs = References(Sink);
    IEMIClientX* control = nullptr;
    std::string failure;
    std::thread owner([&] {
      if (FAILED(OleInitialize(nullptr))) {
        failure = "OleInitialize";
        return;
      }
      CreateControl();
      if (c.Session) {
        PointAtSimulator();
        Activate();
      }
      // The control's only reference leaves with this thread, which never pumps a message.
      control = Control.Detach();
      Point.Reset();
      OleUninitialize();
    });
    owner.join();
    ASSERT_EQ(failure, "");
    ASSERT_NE(control, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(References(Site), siteRefs) << "the control holds the site while it lives";
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(Pump([&] { return References(Site) == siteRefs && References(Sink) == sinkRefs; }))
        << "the host's site (" << References(Site) << " references, " << siteRefs << " before) or sink ("
        << References(Sink) << ", " << sinkRefs << " before) stayed with the control";
    EXPECT_EQ(OrphanedControls(), orphansBefore + 1);
    EXPECT_GE(ServerLockCount(), 1) << "the library must stay loaded while a control is left behind";
  }
}

} // namespace
} // namespace tavrel::test
