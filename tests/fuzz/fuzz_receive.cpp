// Fuzz target: the engine's whole receive path, in session, behind a device that hands over whatever
// the input says. The engine is opened (it acknowledges from then on), a command (a Submit) waits for
// its answer on a thread of its own and a windowed submitter has three messages in its window, so
// that the SMSC's results reach both kinds of outstanding request. The input is then fed to the engine
// in pieces, split at each 0xFE byte, as the device's reader does; after each piece the host takes
// what was handed over on the main thread, as the hand-off does. A host handles some operations in the
// event before acknowledgement, as a host may. At the end the command gets its answer, the submitter
// closes and the session closes with whatever parts of long messages it still holds.
//
// What must hold: no crash, no sanitizer report, no exception out of the engine; every operation the
// engine acknowledged reached the host exactly once (a part of a long message as part of its joined
// message or as itself; one taken for a repeat of a held part only once in all), and nothing else
// did; nothing is left held or waiting once the session has closed; every message of the window ends
// in exactly one result, and the command ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "connection/communication_connection.h"
#include "emi/delivery_items.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "emi/windowed_submitter.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr char kPieceEnd = '\xFE';
constexpr const char* kCommandRecipient = "0612345678";
constexpr const char* kWindowRecipients[] = {"0611111111", "0622222222", "0633333333"};

// A byte device with no wire: Read serves what the script put in, Write keeps what the engine wrote.
// Inbound: the fuzzer's thread only (it plays the reader). Written: any writer, under Lock.
class TScriptedDevice : public TCommunicationConnection {
public:
  explicit TScriptedDevice(TComponent* owner) : TCommunicationConnection(owner) {}
  std::string Inbound;

  int InputCount() override { return static_cast<int>(Inbound.size()); }
  void PurgeInput() override { Inbound.clear(); }
  void PurgeOutput() override {}
  int Write(const void* buffer, int count) override {
    std::lock_guard<std::mutex> guard(Lock);
    Written.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    Wrote.notify_all();
    return count;
  }
  int Read(void* buffer, int count) override {
    const std::size_t n = std::min(Inbound.size(), static_cast<std::size_t>(count));
    Inbound.copy(static_cast<char*>(buffer), n);
    Inbound.erase(0, n);
    return static_cast<int>(n);
  }
  std::string WrittenCopy() {
    std::lock_guard<std::mutex> guard(Lock);
    return Written;
  }
  // Until a frame holding Needle has been written (bounded: a command that never writes is a fault).
  void WaitWritten(std::string_view needle) {
    std::unique_lock<std::mutex> lock(Lock);
    Check(Wrote.wait_for(lock, std::chrono::seconds(20), [&] { return Written.find(needle) != std::string::npos; }));
  }

protected:
  void DoOpen() override {}
  void DoClose() override {}

private:
  std::mutex Lock;
  std::condition_variable Wrote;
  std::string Written;
};

// The engine in session with no SMSC to log in to: the open proves the link with the engine's
// keepalive, which this one takes as answered, and nobody on the other side needs its pauses.
class TSessionEngine : public TEMIClient {
public:
  explicit TSessionEngine(TComponent* owner) : TEMIClient(owner) {}
  bool KeepAlive() override { return true; }

protected:
  TPacing Pacing() const override { return {0, 0}; }
};

// The engine's acknowledgements of operations, by operation type, read from what it wrote.
struct TAcks {
  long Deliveries = 0;  // 52
  long Others = 0;
};
TAcks CountAcknowledgements(const std::string& written) {
  TFrameCutter cutter;
  cutter.Feed(written);
  TAcks acks;
  std::string frame, body;
  while (cutter.Next(frame)) {
    Check(ValidateFrame(frame, body) == TFrameVerdict::Ok);
    if (GetField(body, 2) != "R") continue;
    (GetField(body, 3) == "52" ? acks.Deliveries : acks.Others) += 1;
  }
  return acks;
}

std::string Ack(std::uint8_t trn, std::uint8_t ot, const std::string& recipient) {
  return BuildFrame(ot, trn, 1, JoinFields({"A", "", recipient + ":181226120000"}));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<TDispatcher> main = TDispatcher::ForCurrentThread();
  const std::string_view script(reinterpret_cast<const char*>(data), size);

  long handed52 = 0, handedOthers = 0, early52 = 0, earlyOthers = 0;
  std::string written;
  {
    TOwned<TSessionEngine> engine = MakeOwned<TSessionEngine>(nullptr);
    auto* device = new TScriptedDevice(engine.get());
    engine->SetComDevice(device);
    engine->SetRecTimeout(20000);  // the script answers the command itself; no repeat in between
    engine->SetRepeatCount(1);
    engine->SetParam("SMT_CONCAT_MAX_SETS", "3");
    // The SMSC's keepalive, which the engine acknowledges and keeps from the host.
    engine->SetParam("SMSC_KEEPALIVE_CMD", "52");
    engine->SetParam("SMSC_KEEPALIVE_DA", "4477");
    engine->SetParam("SMSC_KEEPALIVE_OA", "1234");
    engine->SetParam("SMSC_KEEPALIVE_TEXT", "ping");
    engine->OnRxCommand = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string& fields) {
      if (result) return;
      ++(ot == 52 ? handed52 : handedOthers);
      try {
        if (ot == 52) DecodeDeliverySM(fields);
        if (ot == 53) DecodeDeliveryNotification(fields);
      } catch (const EConvertError&) {
      }
    };
    engine->OnRxCommandBeforeAcknowledge = [&](TComponent* sender, std::uint8_t ot, std::uint8_t, bool result,
                                               const std::string&, bool& processed) {
      // The host takes the frame here once a few are waiting, so the backlog's pauses never start.
      if (static_cast<TEMIClient*>(sender)->BacklogCount() >= 3) {
        processed = true;
        if (!result) ++(ot == 52 ? early52 : earlyOthers);
      }
    };
    engine->Open();

    // A command waits for its answer; the window holds three messages beside it.
    bool commandEnded = false;
    std::thread command([&] {
      try {
        engine->Submit(kCommandRecipient, "", "command", false, 255, 0, 0, 0, 0);
      } catch (const Exception&) {
        // refused, or no answer in time: the command ends either way
      }
      commandEnded = true;
    });
    device->WaitWritten(std::string("/") + kCommandRecipient + "/");
    TWindowedSubmitterOptions options;
    options.Window = 3;
    options.BackoffMs = 1;
    options.MaxBackoffMs = 1;
    TWindowedSubmitter window(*engine, options);
    for (const char* r : kWindowRecipients) {
      TSubmitMessage m;
      m.TargetNumber = r;
      m.Msg = "window";
      window.Submit(m);
    }

    std::size_t at = 0;
    while (at < script.size()) {
      const std::size_t end = std::min(script.find(kPieceEnd, at), script.size());
      device->Inbound.append(script.substr(at, end - at));
      at = end + 1;
      if (device->Inbound.empty()) continue;
      engine->DeviceRxChar(device, device->InputCount());
      engine->DispatchReceived(true, true);
    }
    // The command's answer, after whatever the script left half received.
    device->Inbound += Ack(0, 51, kCommandRecipient);
    engine->DeviceRxChar(device, device->InputCount());
    command.join();
    Check(commandEnded);

    window.Close();
    TSubmitResult r;
    long results = 0;
    while (window.TakeResult(r)) ++results;
    Check(results == 3);

    engine->Close();
    engine->DispatchReceived(true, true);
    main->ProcessMessages();
    Check(engine->BacklogCount() == 0);
    Check(engine->HeldPartsWaitMs() == INFINITE_WAIT);
    written = device->WrittenCopy();
  }
  main->ProcessMessages();

  const TAcks acks = CountAcknowledgements(written);
  Check(acks.Others == handedOthers + earlyOthers);
  // Parts come to the host joined (one for several acknowledgements), a part taken for a repeat of one
  // held is dropped and the SMSC's keepalive is kept from the host: never more than was acknowledged.
  Check(handed52 + early52 <= acks.Deliveries);
  return 0;
}
