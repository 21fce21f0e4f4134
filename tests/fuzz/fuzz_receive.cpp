// Fuzz target: the engine's whole receive path behind a device that hands over whatever the input
// says. The input is consumed as a script: each step either adds a piece of bytes to what the device
// holds (pieces join up) or announces what it holds to the engine, as the device's reader does; the
// host then takes what was handed over on the main thread, as the hand-off does. A host handles
// some operations in the event before acknowledgement, as a host may.
//
// What must hold: no crash, no sanitizer report, no exception out of the engine; every operation
// the engine acknowledged reached the host exactly once, and nothing else did.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/communication_connection.h"
#include "emi/delivery_items.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A byte device with no wire: Read serves what the script put in, Write keeps what the engine wrote.
// Used by one thread only (the fuzzer's, which is the engine's main thread and plays the reader).
class TScriptedDevice : public TCommunicationConnection {
public:
  explicit TScriptedDevice(TComponent* owner) : TCommunicationConnection(owner) {}
  std::string Inbound;
  std::string Written;

  int InputCount() override { return static_cast<int>(Inbound.size()); }
  void PurgeInput() override { Inbound.clear(); }
  void PurgeOutput() override {}
  int Write(const void* buffer, int count) override {
    Written.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
  }
  int Read(void* buffer, int count) override {
    const std::size_t n = std::min(Inbound.size(), static_cast<std::size_t>(count));
    Inbound.copy(static_cast<char*>(buffer), n);
    Inbound.erase(0, n);
    return static_cast<int>(n);
  }

protected:
  void DoOpen() override {}
  void DoClose() override {}
};

// Operations (not results) the engine acknowledged, read from what it wrote.
long CountAcknowledgements(const std::string& written) {
  TFrameCutter cutter;
  cutter.Feed(written);
  long acks = 0;
  std::string frame, body;
  while (cutter.Next(frame)) {
    Check(ValidateFrame(frame, body) == TFrameVerdict::Ok);
    if (GetField(body, 2) == "R") ++acks;
  }
  return acks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<TDispatcher> main = TDispatcher::ForCurrentThread();
  FuzzedDataProvider script(data, size);

  long handed = 0, handledEarly = 0;
  {
    TOwned<TEMIClient> engine = MakeOwned<TEMIClient>(nullptr);
    auto* device = new TScriptedDevice(engine.get());
    engine->SetComDevice(device);
    engine->OnRxCommand = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string& fields) {
      if (result) return;
      ++handed;
      try {
        if (ot == 52) DecodeDeliverySM(fields);
        if (ot == 53) DecodeDeliveryNotification(fields);
      } catch (const EConvertError&) {
      }
    };
    engine->OnRxCommandBeforeAcknowledge = [&](TComponent* sender, std::uint8_t, std::uint8_t, bool result,
                                               const std::string&, bool& processed) {
      // The host takes the frame here once a few are waiting, so the backlog's pauses never start.
      if (static_cast<TEMIClient*>(sender)->BacklogCount() >= 3) {
        processed = true;
        if (!result) ++handledEarly;
      }
    };

    while (script.remaining_bytes() > 0) {
      if (script.ConsumeBool()) {
        const std::size_t n = script.ConsumeIntegralInRange<std::size_t>(1, 512);
        device->Inbound += script.ConsumeBytesAsString(n);
      } else if (!device->Inbound.empty()) {
        engine->DeviceRxChar(device, device->InputCount());
        engine->DispatchReceived(true, true);
      }
    }
    if (!device->Inbound.empty()) engine->DeviceRxChar(device, device->InputCount());
    engine->DispatchReceived(true, true);
    main->ProcessMessages();
    Check(engine->BacklogCount() == 0);
    Check(CountAcknowledgements(device->Written) == handed + handledEarly);
  }
  main->ProcessMessages();
  return 0;
}
