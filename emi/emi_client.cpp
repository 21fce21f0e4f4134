// TEMIClient: construction, parameters, frame writing, busy counting, log formatting.
#include "emi/emi_client.h"

#include <algorithm>

#include "emi/emi_async_thread.h"
#include "emi/format.h"
#include "emi/operations.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

// The login (operation 60) carries the password in hexadecimal in PWD, the fifth of its twelve data
// fields. The log shows a frame built from the same fields with PWD masked, so that neither the
// password nor its length (LEN, the checksum) can be read from it. PWD is found from the end: OAdC,
// the first field, is the user's name, which may itself contain "/".
// Every frame write is bounded by this many RecTimeouts, and by no less than kWriteBoundMinMs.
constexpr int kWriteBoundFactor = 4;
constexpr int kWriteBoundMinMs = 1000;

constexpr int kFieldsAfterPwd = 7;  // NPWD, VERS, LAdC, LTON, LNPI, OPID, RES1

std::string MaskLoginPassword(const std::string& data) {
  std::size_t end = data.size();
  for (int field = 0; field < kFieldsAfterPwd; ++field) {
    end = end == 0 ? std::string::npos : data.rfind('/', end - 1);
    if (end == std::string::npos) return "********";
  }
  const std::size_t before = end == 0 ? std::string::npos : data.rfind('/', end - 1);
  if (before == std::string::npos) return "********";
  return data.substr(0, before + 1) + "********" + data.substr(end);
}

} // namespace

TEMIClient::TEMIClient(TComponent* owner) : TLogConnection(owner) {
  FAsyncThread = new TEMIAsyncThread(this);
}

void TEMIClient::BeforeDestruction() {
  // The very first step of the teardown: from here on nothing is acknowledged, because nothing can
  // reach the host any more. What was acknowledged and not yet handed over is lost with the engine; a
  // host that must lose nothing closes the session before freeing the engine (the close hands
  // everything over) or takes deliveries in OnRxCommandBeforeAcknowledge.
  StopAcknowledging();
  TLogConnection::BeforeDestruction();
}

TEMIClient::~TEMIClient() {
  // The session was closed by BeforeDestruction, so the device no longer calls DeviceRxChar. Stop the
  // hand-off thread; WaitFor serves a dispatch it may already have asked the main thread for.
  FAsyncThread->Stop();
  FAsyncThread->WaitFor();
  delete FAsyncThread;
}

std::string TEMIClient::Param(std::string_view name) const {
  std::lock_guard<std::mutex> guard(FParamsLock);
  return FParams.Value(name);
}

int TEMIClient::ParamInt(std::string_view name, int def) const {
  std::lock_guard<std::mutex> guard(FParamsLock);
  return FParams.IntegerValue(name, def);
}

void TEMIClient::SetParam(std::string_view name, std::string_view value) {
  std::lock_guard<std::mutex> guard(FParamsLock);
  FParams.SetValue(name, value);
}

TStringList TEMIClient::ParamsCopy() const {
  std::lock_guard<std::mutex> guard(FParamsLock);
  return FParams;
}

void TEMIClient::SetParams(const TStringList& params) {
  TStringList copy(params);
  std::lock_guard<std::mutex> guard(FParamsLock);
  FParams = std::move(copy);
}

void TEMIClient::SetComDevice(TCommunicationConnection* device) {
  CheckInactive();
  FComDevice = device;
}

std::string TEMIClient::ToSMSCAddress(std::string_view S) const {
  return tavrel::ToSMSCAddress(S, Param("SMT_INT_PREFIX"));
}

std::string TEMIClient::GetAdC() const {
  std::string adc = Param("SMSC_ADC");
  return adc.empty() ? Param("USER") : adc;
}

bool TEMIClient::IsMainThread() const { return FAsyncThread->MainDispatcher().IsCurrentThread(); }

int TEMIClient::BacklogCount() const {
  TLock guard(FLock);
  return static_cast<int>(FBacklog.size());
}

std::size_t TEMIClient::BacklogBytes() const {
  TLock guard(FLock);
  return FBacklogBytes;
}

void TEMIClient::SendFrame(std::uint8_t aOT, std::uint8_t aTRN, int aOR, const std::string& aData) {
  // Logged before the write takes its turn: a log line reaches the host's handlers, and a handler
  // that sends a command of its own would otherwise wait for this very write to end.
  const std::string frame = BuildFrame(aOT, aTRN, aOR, aData);
  if (aOT == kOpLogin && aOR == 0) {
    // Never put the password in a log: both the engine's and the device's lines show it masked,
    // only the bytes on the wire carry it.
    LogTx(BuildFrame(aOT, aTRN, aOR, MaskLoginPassword(aData)));
  } else {
    LogTx(frame);
  }
  WriteInTurn(frame);
}

void TEMIClient::WriteInTurn(std::string_view aBytes) {
  bool waited;
  {
    std::unique_lock<std::mutex> lock(FSendMutex);
    waited = FSendCount != 0;
    FSendIdle.wait(lock, [this] { return FSendCount == 0; });
    ++FSendCount;
  }
  struct TRelease {
    TEMIClient* Self;
    ~TRelease() {
      std::lock_guard<std::mutex> lock(Self->FSendMutex);
      --Self->FSendCount;
      Self->FSendIdle.notify_one();
    }
  } release{this};

  // Two frames written back to back by different writers get a gap, so that a slow SMSC sees them
  // as separate messages.
  if (waited) std::this_thread::sleep_for(std::chrono::milliseconds(200));

  WriteBytes(aBytes);
}

void TEMIClient::LogTx(const std::string& aFrame) {
  Log(LogChannelTx, aFrame);
  FComDevice->Log(LogChannelTx, aFrame);
}

std::size_t TEMIClient::WriteBytes(std::string_view aBytes, std::size_t* aDone) {
  // No write may hang the engine: a peer that stops reading would hold this writer, and the lock
  // that an acknowledgement is written under, for ever. A write that cannot finish within a few
  // answer times breaks the link, which the owner then rebuilds.
  const std::int64_t bound = std::max<std::int64_t>(std::int64_t{FRecTimeout} * kWriteBoundFactor, kWriteBoundMinMs);
  FComDevice->SetWriteTimeout(static_cast<std::uint32_t>(std::min<std::int64_t>(bound, 0x7FFFFFFF)));
  std::size_t done = 0;
  if (aDone != nullptr) *aDone = 0;
  while (done < aBytes.size()) {
    int n = 0;
    try {
      n = FComDevice->Write(aBytes.data() + done, static_cast<int>(aBytes.size() - done));
    } catch (const ESocketError& e) {
      // Part of this call may have gone out before the device failed.
      if (aDone != nullptr) *aDone = done + std::min(e.Sent(), aBytes.size() - done);
      throw;
    }
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (aDone != nullptr) *aDone = done;
  }
  return done;
}

void TEMIClient::DoFormatLog(std::uint8_t aChannel, std::string& aText) {
  if (aChannel == LogChannelTx || aChannel == LogChannelRx) {
    std::string shown;
    shown.reserve(aText.size() + 8);
    for (char c : aText) {
      if (c == STX)
        shown += "<STX>";
      else if (c == ETX)
        shown += "<ETX>";
      else
        shown += c;
    }
    aText.swap(shown);
  }
  TLogConnection::DoFormatLog(aChannel, aText);
}

void TEMIClient::Busy() {
  if (FBusyCount.fetch_add(1) == 0) DoBusyChanged(true);
}

void TEMIClient::Unbusy() {
  int count = FBusyCount.load();
  while (count > 0) {
    if (FBusyCount.compare_exchange_weak(count, count - 1)) {
      if (count == 1) DoBusyChanged(false);
      return;
    }
  }
}

void TEMIClient::DoBusyChanged(bool aBusy) {
  if (OnBusyChanged) OnBusyChanged(this, aBusy);
}

void TEMIClient::DoRxChar(char aChar) {
  if (OnRxChar) OnRxChar(this, aChar);
}

void TEMIClient::DoRxCommand(std::uint8_t aOT, std::uint8_t aTRN, bool aResult, const std::string& aData) {
  if (OnRxCommand) OnRxCommand(this, aOT, aTRN, aResult, aData);
}

} // namespace tavrel
