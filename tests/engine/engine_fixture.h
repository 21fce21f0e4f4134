// An engine over a real TCP transport, talking to the SMSC simulator on loopback. The test thread is
// the engine's main thread; Pump() runs its loop so that hand-offs and deliveries happen.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/client_socket_connection.h"
#include "connection/logger.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "platform/dispatcher.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {

// Keeps every line it is given; open for its whole life.
class TRecordingLogger : public TLogger {
public:
  explicit TRecordingLogger(TComponent* owner) : TLogger(owner) {}
  struct TLine {
    std::uint8_t Channel;
    std::string Text;
  };
  std::vector<TLine> Lines() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FLines;
  }

protected:
  void DoOpen() override {}
  void DoClose() override {}
  std::string FormatLine(const std::string&, std::uint8_t aChannel, const std::string& aText) override {
    std::lock_guard<std::mutex> guard(FMutex);
    FLines.push_back({aChannel, aText});
    return aText;
  }
  void WriteLine(const std::string&) override {}

private:
  mutable std::mutex FMutex;  // guards FLines: lines come from the reader and the main thread
  std::vector<TLine> FLines;
};

struct TRxCommand {
  std::uint8_t OT, TRN;
  bool Result;
  std::string Data;
  bool OnMainThread;
};

class EngineFixture : public ::testing::Test {
protected:
  static constexpr std::uint32_t kWait = 10000;  // generous bound for anything the test waits for

  void SetUp() override {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.ResendTimeoutMs = 60000;
    ConfigureSimulator(config);
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();

    Engine = MakeOwned<TEMIClient>(nullptr);
    Transport = new TClientSocketConnection(Engine.get());
    Transport->SetAddress("127.0.0.1");
    Transport->SetPort(Sim->Port());
    Engine->SetComDevice(Transport);
    Logger = new TRecordingLogger(Engine.get());
    Logger->Open();
    Engine->SetLogger(Logger);
    Engine->SetRecTimeout(2000);
    Engine->SetRepeatCount(2);
    Engine->SetRepeatTimeout(100);
    Engine->OnRxCommand = [this](TComponent*, std::uint8_t ot, std::uint8_t trn, bool result,
                                 const std::string& data) {
      std::lock_guard<std::mutex> guard(RxMutex);
      Received.push_back({ot, trn, result, data, Main->IsCurrentThread()});
    };
  }

  void TearDown() override {
    // A test's own character handler may hold its locals, gone by now; freeing the engine still
    // serves a pending hand-off on this thread.
    if (Engine) Engine->OnRxChar = nullptr;
    Engine.reset();
    Sim->Stop();
  }

  virtual void ConfigureSimulator(TSimConfig&) {}

  void Login(const std::string& user = "4477", const std::string& password = "secret") {
    Engine->SetParam("USER", user);
    Engine->SetParam("PASSWORD", password);
    Engine->Open();
  }

  bool Pump(const std::function<bool()>& until, std::uint32_t ms = kWait) {
    return Main->RunUntil(until, ms);
  }

  // For state that has no event to wait on: checks every few milliseconds, up to ms.
  static bool WaitUntil(const std::function<bool()>& pred, std::uint32_t ms = kWait) {
    const TTick start = GetTickCount32();
    while (!pred()) {
      if (TickDiff(GetTickCount32(), start) >= ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::vector<TRxCommand> ReceivedCopy() {
    std::lock_guard<std::mutex> guard(RxMutex);
    return Received;
  }
  std::size_t ReceivedCount() {
    std::lock_guard<std::mutex> guard(RxMutex);
    return Received.size();
  }

  // Frames the client wrote, of one operation type.
  std::vector<TSimFrame> ClientFrames(int ot) const {
    std::vector<TSimFrame> out;
    for (const auto& f : Sim->Frames())
      if (f.Incoming && f.OT == ot) out.push_back(f);
    return out;
  }

  bool WaitClientFrame(int ot, bool result, std::size_t from = 0) {
    return Sim->WaitForFrameFrom(from, [&](const TSimFrame& f) {
      return f.Incoming && f.OT == ot && f.Result == result;
    }, kWait) >= 0;
  }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  TOwned<TEMIClient> Engine;
  TClientSocketConnection* Transport = nullptr;  // owned by the engine
  TRecordingLogger* Logger = nullptr;            // owned by the engine
  std::mutex RxMutex;                            // guards Received (written on the main thread)
  std::vector<TRxCommand> Received;
};

} // namespace tavrel::test
