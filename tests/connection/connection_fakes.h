// Recording fakes for the connection framework tests. Every call a fake receives lands in a Journal,
// and a test compares the whole journal, so an unexpected call fails the test as surely as a missing
// one. A step named in Journal::failAt raises StepFailed carrying the step's name.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection/communication_connection.h"
#include "connection/logger.h"

namespace tavrel::test {

// Lets a number of threads start together. (std::latch is not used: MinGW's libstdc++ 12 builds it
// on an atomic wait that can miss its wake-up and hang under Wine.)
class TStartGate {
public:
  explicit TStartGate(int count) : FLeft(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(FLock);
    if (--FLeft <= 0) FOpen.notify_all();
    FOpen.wait(lock, [this] { return FLeft <= 0; });
  }

private:
  std::mutex FLock;              // guards FLeft; taken by every arriving thread
  std::condition_variable FOpen;
  int FLeft;
};

struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Single-threaded: tests that log from several threads use sinks of their own.
struct Journal {
  std::vector<std::string> entries;
  std::set<std::string> failAt;

  void Step(const std::string& step, const std::string& detail) {
    entries.push_back(step + "(" + detail + ")");
    if (failAt.count(step) != 0) throw StepFailed(step);
  }
};

inline std::string ActiveMark(const TConnection& c) { return c.Active() ? "1" : "0"; }

// Records the four open/close events with the Active state each one sees, and a wrong DataSet.
inline void RecordEvents(TConnection& c, Journal& journal, const std::string& prefix = "") {
  auto record = [&c, &journal, prefix](const char* name) {
    return [&c, &journal, prefix, name](TConnection* dataSet) {
      journal.Step(prefix + name, dataSet == &c ? ActiveMark(c) : "wrong DataSet");
    };
  };
  c.BeforeOpen = record("BeforeOpen");
  c.AfterOpen = record("AfterOpen");
  c.BeforeClose = record("BeforeClose");
  c.AfterClose = record("AfterClose");
}

class FakeConnection : public TConnection {
public:
  FakeConnection(TComponent* owner, Journal& journal, std::string prefix = "")
      : TConnection(owner), FJournal(journal), FPrefix(std::move(prefix)) {
    RecordEvents(*this, journal, FPrefix);
  }

  // Runs inside DoClose after it is recorded: an owner closing what it drives.
  std::function<void()> alsoOnClose;

protected:
  void DoOpen() override { FJournal.Step(FPrefix + "DoOpen", ActiveMark(*this)); }
  void DoClose() override {
    FJournal.Step(FPrefix + "DoClose",
                  ActiveMark(*this) + (InState(csDestroying) ? " destroying" : ""));
    if (alsoOnClose) alsoOnClose();
  }

private:
  Journal& FJournal;
  std::string FPrefix;
};

// A sink whose line is "name|channel|text".
class FakeLogger : public TLogger {
public:
  FakeLogger(TComponent* owner, Journal& journal) : TLogger(owner), FJournal(journal) {
    RecordEvents(*this, journal);
  }

protected:
  void DoOpen() override { FJournal.Step("DoOpen", ActiveMark(*this)); }
  void DoClose() override { FJournal.Step("DoClose", ActiveMark(*this)); }
  std::string FormatLine(const std::string& aLogName, std::uint8_t aChannel,
                         const std::string& aText) override {
    const std::string line = aLogName + "|" + std::to_string(aChannel) + "|" + aText;
    FJournal.Step("FormatLine", line);
    return line;
  }
  void WriteLine(const std::string& S) override { FJournal.Step("WriteLine", S); }

private:
  Journal& FJournal;
};

// The reporting side with nothing to open.
class FakeLogConnection : public TLogConnection {
public:
  using TLogConnection::TLogConnection;

protected:
  void DoOpen() override {}
  void DoClose() override {}
};

} // namespace tavrel::test
