// TConnection: event order around open and close, deferred activation while reading, closing on
// destruction, and the two guards.
#include <gtest/gtest.h>

#include "connection_fakes.h"

namespace tavrel::test {
namespace {

using Entries = std::vector<std::string>;

// One SetActive call from a given starting state. The digit in each journal entry is what Active
// returned at that step, so the table also fixes when the flag flips.
struct SetActiveCase {
  const char* name;
  bool startActive;
  bool value;
  std::set<std::string> failAt;
  Entries journal;
  bool activeAfter;
  const char* error;  // step whose exception reaches the caller, or null

  friend void PrintTo(const SetActiveCase& c, std::ostream* os) { *os << c.name; }
};

class SetActiveTest : public ::testing::TestWithParam<SetActiveCase> {};

TEST_P(SetActiveTest, RunsStepsInOrder) {
  const SetActiveCase& c = GetParam();
  Journal journal;
  auto connection = MakeOwned<FakeConnection>(nullptr, journal);
  if (c.startActive) {
    connection->Open();
    journal.entries.clear();
  }
  // Failures are armed only after the connection has reached its starting state, so the
  // preparation itself cannot raise.
  journal.failAt = c.failAt;

  std::string raised;
  try {
    connection->SetActive(c.value);
  } catch (const StepFailed& e) {
    raised = e.what();
  }

  EXPECT_EQ(journal.entries, c.journal);
  EXPECT_EQ(connection->Active(), c.activeAfter);
  EXPECT_EQ(raised, c.error ? c.error : "");
  // The connection is destroyed after this body, and one still active then runs DoClose once more.
  // Disarming the journal first keeps that close from raising.
  journal.failAt.clear();
  journal.entries.clear();
}

// Active turns true between DoOpen and AfterOpen, and false between DoClose and AfterClose. An
// exception before the flip therefore leaves the old state and one after it keeps the new state. A
// failed DoOpen is followed by DoClose(0) and no AfterOpen; if that DoClose raises too, its
// exception is the one the caller sees.
const SetActiveCase kSetActiveCases[] = {
    {"Open", false, true, {}, {"BeforeOpen(0)", "DoOpen(0)", "AfterOpen(1)"}, true, nullptr},
    {"OpenWhenActive", true, true, {}, {}, true, nullptr},
    {"Close", true, false, {}, {"BeforeClose(1)", "DoClose(1)", "AfterClose(0)"}, false, nullptr},
    {"CloseWhenInactive", false, false, {}, {}, false, nullptr},
    {"FailedDoOpenIsClosed", false, true, {"DoOpen"},
     {"BeforeOpen(0)", "DoOpen(0)", "DoClose(0)"}, false, "DoOpen"},
    {"DoCloseAfterFailedOpenRaisesInstead", false, true, {"DoOpen", "DoClose"},
     {"BeforeOpen(0)", "DoOpen(0)", "DoClose(0)"}, false, "DoClose"},
    {"BeforeOpenRaisesNothingOpened", false, true, {"BeforeOpen"}, {"BeforeOpen(0)"}, false,
     "BeforeOpen"},
    {"AfterOpenRaisesStaysOpen", false, true, {"AfterOpen"},
     {"BeforeOpen(0)", "DoOpen(0)", "AfterOpen(1)"}, true, "AfterOpen"},
    {"BeforeCloseRaisesStaysOpen", true, false, {"BeforeClose"}, {"BeforeClose(1)"}, true,
     "BeforeClose"},
    {"FailedDoCloseStaysOpen", true, false, {"DoClose"}, {"BeforeClose(1)", "DoClose(1)"}, true,
     "DoClose"},
    {"AfterCloseRaisesStaysClosed", true, false, {"AfterClose"},
     {"BeforeClose(1)", "DoClose(1)", "AfterClose(0)"}, false, "AfterClose"},
};

INSTANTIATE_TEST_SUITE_P(Connection, SetActiveTest, ::testing::ValuesIn(kSetActiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The values are assigned in order between BeginRead and EndRead; opensWhenLoaded tells whether an
// open is left pending at the end.
struct ReadingCase {
  const char* name;
  std::vector<bool> valuesWhileReading;
  bool opensWhenLoaded;

  friend void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }
};

class ReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingTest, OpensOnlyInLoaded) {
  const ReadingCase& c = GetParam();
  Journal journal;
  auto connection = MakeOwned<FakeConnection>(nullptr, journal);

  connection->BeginRead();
  for (bool value : c.valuesWhileReading) connection->SetActive(value);
  // While reading, SetActive may only note the wish: no event fires and Active stays false, though
  // StreamedActive already shows what will happen.
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_FALSE(connection->Active());
  EXPECT_EQ(connection->StreamedActive(), c.opensWhenLoaded);

  // The pending open is carried out inside EndRead and runs the same three steps as an ordinary
  // Open.
  connection->EndRead();
  const Entries opened = {"BeforeOpen(0)", "DoOpen(0)", "AfterOpen(1)"};
  EXPECT_EQ(journal.entries, c.opensWhenLoaded ? opened : Entries{});
  EXPECT_EQ(connection->Active(), c.opensWhenLoaded);
  journal.entries.clear();
}

// A later false does not withdraw an earlier true: {true, false} still opens once reading ends.
const ReadingCase kReadingCases[] = {
    {"True", {true}, true},
    {"FalseKeepsPendingOpen", {true, false}, true},
    {"FalseOnly", {false}, false},
};

INSTANTIATE_TEST_SUITE_P(Connection, ReadingTest, ::testing::ValuesIn(kReadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionGuards, RaiseConnectErrorWithTheirText) {
  Journal journal;
  auto connection = MakeOwned<FakeConnection>(nullptr, journal);

  EXPECT_NO_THROW(connection->CheckInactive());
  try {
    connection->CheckActive();
    // Without this line, a guard that fails to raise would let the test pass, since the check on
    // the text sits in the catch block.
    ADD_FAILURE() << "CheckActive passed on an inactive connection";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), "Connection is inactive");
  }

  connection->Open();
  EXPECT_NO_THROW(connection->CheckActive());
  try {
    connection->CheckInactive();
    ADD_FAILURE() << "CheckInactive passed on an active connection";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), "Connection is active");
  }
  connection->Close();
}

TEST(ConnectionDestruction, ClosesWithoutEvents) {
  Journal journal;
  auto active = MakeOwned<FakeConnection>(nullptr, journal);
  active->Open();
  journal.entries.clear();
  active.reset();
  // Active is still 1 and the destroying state is already set when DoClose runs. BeforeClose and
  // AfterClose are missing from the journal, although both handlers are assigned.
  EXPECT_EQ(journal.entries, Entries{"DoClose(1 destroying)"});

  journal.entries.clear();
  // A connection that was never opened has nothing to close, so destroying it records nothing at
  // all.
  MakeOwned<FakeConnection>(nullptr, journal).reset();
  EXPECT_TRUE(journal.entries.empty());
}

TEST(ConnectionDestruction, FailingCloseDoesNotEscapeFree) {
  Journal journal;
  auto connection = MakeOwned<FakeConnection>(nullptr, journal);
  connection->Open();
  journal.entries.clear();
  // Armed after Open so that only the close during destruction fails. Step records an entry before
  // it raises, which is why DoClose still appears in the journal.
  journal.failAt = {"DoClose"};
  EXPECT_NO_THROW(connection.reset());
  EXPECT_EQ(journal.entries, Entries{"DoClose(1 destroying)"});
}

// An owner that closes what it drives from its own DoClose (as the engine closes its device) must
// find those components already marked, however deep they sit, so their closes fire nothing.
TEST(ConnectionDestruction, OwnerMarksOwnedConnectionsBeforeTheyClose) {
  Journal journal;
  auto owner = MakeOwned<FakeConnection>(nullptr, journal, "owner.");
  auto* child = new FakeConnection(owner.get(), journal, "child.");
  // A plain component between the two connections: the destroying mark has to travel through
  // owners that are not connections themselves to reach the grandchild.
  auto* middle = new TComponent(owner.get());
  auto* grandchild = new FakeConnection(middle, journal, "grandchild.");
  owner->Open();
  child->Open();
  grandchild->Open();
  // This runs while the owner is being destroyed and uses both raw pointers, so the owned
  // components must still exist when the owner's DoClose is called.
  owner->alsoOnClose = [&] {
    child->Close();
    grandchild->Close();
  };
  journal.entries.clear();

  owner.reset();

  // Each connection appears once. The child and grandchild are closed by the owner's DoClose, so
  // their own destruction afterwards finds them inactive and adds no second entry.
  EXPECT_EQ(journal.entries, (Entries{"owner.DoClose(1 destroying)", "child.DoClose(1 destroying)",
                                      "grandchild.DoClose(1 destroying)"}));
}

} // namespace
} // namespace tavrel::test
