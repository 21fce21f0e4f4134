// TCommunicationConnection: the logged string wrappers over a scripted device, and delivery of the
// arrival event while its handler is being replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "connection_fakes.h"

namespace tavrel::test {
namespace {

using Entries = std::vector<std::string>;

// A device whose reads come from `input` and whose writes are only recorded.
class FakeDevice : public TCommunicationConnection {
public:
  // The journal is held by reference and written on every overridden call, so it must be declared
  // before the device and outlive it.
  FakeDevice(TComponent* owner, Journal& journal) : TCommunicationConnection(owner), FJournal(journal) {}

  using TCommunicationConnection::DoRxChar;

  std::string input;
  int writeResult = INT_MIN;  // INT_MIN: the count asked for
  int readResult = INT_MIN;   // INT_MIN: the bytes copied

  int InputCount() override {
    FJournal.Step("InputCount", "");
    return static_cast<int>(input.size());
  }
  void PurgeInput() override { FJournal.Step("PurgeInput", ""); }
  void PurgeOutput() override { FJournal.Step("PurgeOutput", ""); }
  int Write(const void* Buffer, int Count) override {
    FJournal.Step("Write", std::to_string(Count) + "," +
                               std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)));
    return writeResult == INT_MIN ? Count : writeResult;
  }
  int Read(void* Buffer, int Count) override {
    // The count asked for is recorded, not the bytes delivered, so a test can see what
    // ReceiveString requested even when the input is shorter.
    FJournal.Step("Read", std::to_string(Count));
    // The copy is bounded by both the remaining input and the caller's buffer. readResult changes
    // only the number reported: with input "ab", Count 2 and readResult 7, two bytes are copied
    // and 7 is returned.
    const std::size_t n = std::min(input.size(), static_cast<std::size_t>(Count));
    std::memcpy(Buffer, input.data(), n);
    input.erase(0, n);
    return readResult == INT_MIN ? static_cast<int>(n) : readResult;
  }

protected:
  void DoOpen() override { FJournal.Step("DoOpen", ""); }
  void DoClose() override { FJournal.Step("DoClose", ""); }

private:
  Journal& FJournal;
};

// A device "dev" logging into an open recording sink that shares the device's journal, so the
// journal shows whether a line was logged before or after the bytes moved.
struct DeviceFixture {
  // Members are destroyed in reverse order: device first, then logger, then the journal that both
  // still refer to. Moving the journal down would leave them with a dangling reference.
  Journal journal;
  TOwned<FakeLogger> logger = MakeOwned<FakeLogger>(nullptr, journal);
  TOwned<FakeDevice> device = MakeOwned<FakeDevice>(nullptr, journal);

  DeviceFixture() {
    logger->Open();
    device->LogName = "dev";
    device->SetLogger(logger.get());
    // Opening the logger has already recorded BeforeOpen, DoOpen and AfterOpen. They are dropped
    // here so that a case lists only what its own call causes.
    journal.entries.clear();
  }
};

// One SendString call: the text, how the device behaves, and the full journal expected from it. A
// case that raises expects -12345 as its result, because nothing is returned.
struct SendCase {
  const char* name;
  std::string text;
  int writeResult;
  std::set<std::string> failAt;
  Entries journal;
  int result;
  const char* error;

  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class SendStringTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendStringTest, LogsThenWrites) {
  const SendCase& c = GetParam();
  DeviceFixture f;
  f.device->writeResult = c.writeResult;
  f.journal.failAt = c.failAt;

  // A value no case returns. If SendString raises, the assignment never happens and this number
  // survives to be compared.
  int result = -12345;
  std::string raised;
  try {
    result = f.device->SendString(c.text);
  } catch (const StepFailed& e) {
    raised = e.what();
  }
  EXPECT_EQ(f.journal.entries, c.journal);
  EXPECT_EQ(result, c.result);
  // A null error stands for no exception and compares as the empty string, so an unexpected
  // StepFailed also fails here.
  EXPECT_EQ(raised, c.error ? c.error : "");
}

// The control-byte literals are split after \x02 because a hex escape swallows every hex digit
// that follows it; "\x0201" would be one escape. The text is five bytes: 2, '0', '1', '/', 3,
// hence Write(5,...).
const SendCase kSendCases[] = {
    {"Empty", "", INT_MIN, {}, {"FormatLine(dev|1|)", "WriteLine(dev|1|)", "Write(0,)"}, 0, nullptr},
    {"ControlBytes", "\x02" "01/\x03", INT_MIN, {},
     {"FormatLine(dev|1|\x02" "01/\x03)", "WriteLine(dev|1|\x02" "01/\x03)", "Write(5,\x02" "01/\x03)"}, 5,
     nullptr},
    {"ShortWriteIsReturned", "abcd", 2, {},
     {"FormatLine(dev|1|abcd)", "WriteLine(dev|1|abcd)", "Write(4,abcd)"}, 2, nullptr},
    {"FailingSinkStopsTheWrite", "abcd", INT_MIN, {"WriteLine"},
     {"FormatLine(dev|1|abcd)", "WriteLine(dev|1|abcd)"}, -12345, "WriteLine"},
};

// The case name becomes part of the test name, so it must be unique within the table and consist
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Device, SendStringTest, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReceiveCase {
  const char* name;
  int count;
  std::string input;
  int readResult;
  std::string result;

  friend void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }
};

class ReceiveStringTest : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveStringTest, ReadsCutsAndLogs) {
  const ReceiveCase& c = GetParam();
  DeviceFixture f;
  f.device->input = c.input;
  f.device->readResult = c.readResult;

  // No failure is injected here, so a device error has to show up as a short or empty string
  // rather than as an exception.
  const std::string result = f.device->ReceiveString(c.count);

  EXPECT_EQ(result, c.result);
  // The expected order is the reverse of sending: the bytes are read first and the line is logged
  // afterwards, holding the cut result rather than the whole buffer.
  EXPECT_EQ(f.journal.entries, (Entries{"Read(" + std::to_string(c.count) + ")",
                                        "FormatLine(dev|2|" + c.result + ")",
                                        "WriteLine(dev|2|" + c.result + ")"}));
}

// In DeviceErrorGivesNothing the fake does copy three bytes but reports -1, so the result must
// follow the returned count. In OverlongCountIsCut the reported 7 is limited to the 2 asked for.
const ReceiveCase kReceiveCases[] = {
    {"AllAskedFor", 3, "abcdef", INT_MIN, "abc"},
    {"FewerThanAskedFor", 5, "abc", INT_MIN, "abc"},
    {"NothingStillLogged", 5, "", INT_MIN, ""},
    {"DeviceErrorGivesNothing", 5, "abc", -1, ""},
    {"OverlongCountIsCut", 2, "ab", 7, "ab"},
};

INSTANTIATE_TEST_SUITE_P(Device, ReceiveStringTest, ::testing::ValuesIn(kReceiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Device, FormatHookRunsWithoutLogger) {
  Journal journal;
  auto device = MakeOwned<FakeDevice>(nullptr, journal);
  device->input = "yo";
  Entries seen;
  // The channel is turned into digits before it is joined to the text; added as a raw byte, it
  // would become a control character instead of "1" or "2".
  device->OnFormatLog = [&](TComponent*, std::uint8_t channel, std::string& text) {
    seen.push_back(std::to_string(channel) + text);
  };
  device->SendString("hi");
  device->ReceiveString(5);
  EXPECT_EQ(seen, (Entries{"1hi", "2yo"}));
}

TEST(DeviceRxChar, WithoutHandlerTouchesNothing) {
  Journal journal;
  auto device = MakeOwned<FakeDevice>(nullptr, journal);
  device->input = "abc";
  device->DoRxChar(3);
  // An empty journal shows that DoRxChar without a handler neither asks for InputCount nor reads,
  // so the bytes stay available for a later ReceiveString.
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_EQ(device->input, "abc");
  EXPECT_FALSE(device->ThreadedRxChar());
}

TEST(DeviceRxChar, HandlerGetsDeviceAndCount) {
  Journal journal;
  auto device = MakeOwned<FakeDevice>(nullptr, journal);
  device->input = "abc";
  std::string received;
  // The handler refers to locals of the test, so it may run only while they live. Here the
  // delivery is made by a direct call on the same thread.
  device->SetOnRxChar([&](TComponent* sender, int count) {
    EXPECT_EQ(sender, device.get());
    received = static_cast<FakeDevice*>(sender)->ReceiveString(count);
  });
  device->DoRxChar(2);
  // Only the announced two bytes are taken from "abc"; the third stays in the device.
  EXPECT_EQ(received, "ab");
  EXPECT_TRUE(static_cast<bool>(device->OnRxChar()));
  device->SetOnRxChar(nullptr);
  EXPECT_FALSE(static_cast<bool>(device->OnRxChar()));
}

// The running handler outlives its own replacement: its captures stay valid until it returns
// (AddressSanitizer reports the use otherwise).
TEST(DeviceRxChar, HandlerReplacedDuringItsDelivery) {
  Journal journal;
  auto device = MakeOwned<FakeDevice>(nullptr, journal);
  Entries calls;
  const std::string oldName(64, 'o');  // on the heap, so a freed copy is noticed
  // The name is captured by value and so lives inside the handler object itself. It is read after
  // the replacement below, which is exactly when a handler destroyed too early would show.
  device->SetOnRxChar([&, name = oldName](TComponent*, int count) {
    // The new handler refers only to the test's own list, not to anything stored in the handler it
    // replaces, so it stays usable once the old one is gone.
    device->SetOnRxChar([&](TComponent*, int n) { calls.push_back("new " + std::to_string(n)); });
    calls.push_back(name.substr(0, 3) + " " + std::to_string(count));
  });
  device->DoRxChar(1);
  device->DoRxChar(2);
  // The first delivery finishes in the old handler, giving "ooo 1"; the replacement takes effect
  // from the next one, giving "new 2".
  EXPECT_EQ(calls, (Entries{"ooo 1", "new 2"}));
}

// The engine installs its handler and sets the switch while the reader delivers; every delivery
// must see one handler whole.
TEST(DeviceRxChar, HandlerSwappedWhileReaderDelivers) {
  constexpr int kDeliveries = 2000;
  Journal journal;
  auto device = MakeOwned<FakeDevice>(nullptr, journal);
  std::atomic<int> torn{0};
  std::atomic<int> delivered{0};
  auto make = [&](char tag) {
    // Both strings are built from the same tag, so they can differ only if a delivery sees parts
    // of two handlers or memory already released.
    return [&, left = std::string(40, tag), right = std::string(40, tag)](TComponent*, int) {
      if (left != right) ++torn;
      ++delivered;
    };
  };

  // Two arrivals are expected, the reader and this thread, so that the deliveries and the
  // replacements overlap instead of running one after the other.
  TStartGate start(2);
  std::thread reader([&] {
    start.ArriveAndWait();
    for (int i = 0; i < kDeliveries; ++i) device->DoRxChar(i);
  });
  start.ArriveAndWait();
  for (int i = 0; i < kDeliveries; ++i) {
    device->SetOnRxChar(make(i % 2 ? 'a' : 'b'));
    device->SetThreadedRxChar(i % 2 != 0);
  }
  reader.join();

  EXPECT_EQ(torn, 0);
  // An upper bound is all that can be promised: deliveries made before the first handler is
  // installed run nothing and are not counted.
  EXPECT_LE(delivered, kDeliveries);
  // The journal has no lock, so nothing in this test may reach the device's recording methods; the
  // handlers touch only the atomics and their own strings.
  EXPECT_TRUE(journal.entries.empty());
}

} // namespace
} // namespace tavrel::test
