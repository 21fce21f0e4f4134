/*
 * Checks how TComponent objects own, free and flag one another. A probe component adds a line to a
 * log as its hooks run, so comparing the whole log checks the order as well as the content, and a
 * second deletion would show as an extra line. Each test declares the log before the probes,
 * because they still write to it while they are being freed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/component.h"

namespace tavrel {
namespace {

using TLog = std::vector<std::string>;

// Records its life into a shared log, with what it saw of its own and its owner's state.
class TProbe : public TComponent {
public:
  TProbe(TComponent* owner, std::string name, TLog& log) : TComponent(owner), FLog(log) { SetName(std::move(name)); }

  void Loaded() override {
    TComponent::Loaded();
    // Built after the base Loaded has run, so a flag shows up only if it is still set by then.
    FLog.push_back("loaded " + Name() + (InState(csReading) ? " reading" : "") + (InState(csLoading) ? " loading" : ""));
  }

  TProbe* FreeOnDestroy = nullptr;  // a sibling this one frees itself, as a transport-owning client might

protected:
  void BeforeDestruction() override {
    TComponent::BeforeDestruction();
    // " owned" tells two ways of being freed apart: it is logged while Owner() is still set, as
    // when a component is freed on its own, and is absent when the owner does the freeing.
    FLog.push_back("before " + Name() + (InState(csDestroying) ? " destroying" : "") +
                   (Owner() ? " owned" : ""));
  }
  ~TProbe() override {
    FLog.push_back("delete " + Name());
    // Comes after the log line, so the sibling's lines follow this one's "delete". With the field
    // left null the call does nothing.
    Free(FreeOnDestroy);
  }

private:
  TLog& FLog;
};

TEST(Component, OwnerFreesOwnedLastCreatedFirst) {
  TLog log;
  TProbe* root = new TProbe(nullptr, "root", log);
  new TProbe(root, "a", log);
  TProbe* b = new TProbe(root, "b", log);
  new TProbe(b, "b1", log);
  new TProbe(root, "c", log);
  ASSERT_EQ(root->ComponentCount(), 3);
  EXPECT_EQ(root->Components(1), b);
  EXPECT_EQ(b->Owner(), root);

  TComponent::Free(root);
  // The owner's own close runs while it is whole; each owned one gets its BeforeDestruction already
  // marked destroying, and is no longer listed under its owner by then.
  EXPECT_EQ(log, (TLog{"before root destroying", "delete root", "before c destroying", "delete c",
                       "before b destroying", "delete b", "before b1 destroying", "delete b1",
                       "before a destroying", "delete a"}));
}

TEST(Component, OwnedFreedAloneLeavesItsOwner) {
  TLog log;
  TOwned<TProbe> root = MakeOwned<TProbe>(nullptr, "root", log);
  TProbe* a = new TProbe(root.get(), "a", log);
  TProbe* b = new TProbe(root.get(), "b", log);
  TComponent::Free(a);
  ASSERT_EQ(root->ComponentCount(), 1);
  EXPECT_EQ(root->Components(0), b);
  EXPECT_EQ(log, (TLog{"before a destroying owned", "delete a"}));
  log.clear();
  root.reset();
  EXPECT_EQ(log, (TLog{"before root destroying", "delete root", "before b destroying", "delete b"}));
  TComponent::Free(nullptr);
}

// b goes first, being created last, and frees a while a is still listed under root, hence "owned"
// in a's line. That takes a off root's list, so root does not free it again and "delete a" appears
// once.
TEST(Component, OwnedMayFreeASiblingWhileTheOwnerIsFreed) {
  TLog log;
  TProbe* root = new TProbe(nullptr, "root", log);
  TProbe* a = new TProbe(root, "a", log);
  TProbe* b = new TProbe(root, "b", log);
  b->FreeOnDestroy = a;
  TComponent::Free(root);
  EXPECT_EQ(log, (TLog{"before root destroying", "delete root", "before b destroying", "delete b",
                       "before a destroying owned", "delete a"}));
}

TEST(Component, DestroyingMarksEverythingOwned) {
  TLog log;
  TOwned<TProbe> root = MakeOwned<TProbe>(nullptr, "root", log);
  TProbe* child = new TProbe(root.get(), "child", log);
  TProbe* grandchild = new TProbe(child, "grandchild", log);
  TOwned<TProbe> other = MakeOwned<TProbe>(nullptr, "other", log);

  // The mark goes down to the grandchild, but not up to root nor across to other. Nothing is freed
  // by it: root still frees child when the test ends.
  child->Destroying();
  EXPECT_FALSE(root->InState(csDestroying));
  EXPECT_TRUE(child->InState(csDestroying));
  EXPECT_TRUE(grandchild->InState(csDestroying));
  EXPECT_FALSE(other->InState(csDestroying));
}

TEST(Component, ReadingAndLoading) {
  TLog log;
  TOwned<TProbe> c = MakeOwned<TProbe>(nullptr, "c", log);
  EXPECT_EQ(c->ComponentState(), 0u);
  c->BeginRead();
  EXPECT_EQ(c->ComponentState(), static_cast<unsigned>(csReading | csLoading));
  c->EndRead();
  EXPECT_EQ(c->ComponentState(), 0u);
  // Reading has ended before Loaded runs; loading ends in the base Loaded.
  EXPECT_EQ(log, (TLog{"loaded c"}));
}

TEST(Component, DesigningFollowsTheOwner) {
  TLog log;
  TOwned<TProbe> root = MakeOwned<TProbe>(nullptr, "root", log);
  TProbe* child = new TProbe(root.get(), "child", log);
  TProbe* grandchild = new TProbe(child, "grandchild", log);

  root->SetDesigning(true);
  EXPECT_TRUE(child->InState(csDesigning));
  EXPECT_TRUE(grandchild->InState(csDesigning));
  // Created after the flag was set, so it has to take the flag from its owner on construction, not
  // from the SetDesigning call.
  TProbe* late = new TProbe(root.get(), "late", log);
  EXPECT_TRUE(late->InState(csDesigning));

  root->SetDesigning(false);
  EXPECT_FALSE(grandchild->InState(csDesigning));
  EXPECT_FALSE(late->InState(csDesigning));
  EXPECT_EQ(root->ComponentState(), 0u);
}

} // namespace
} // namespace tavrel
