#include "control/emi_client_x.h"

#include "control/emi_client_x_events.h"
#include "control/emi_logger.h"
#include "control/params_block.h"
#include "control/params_view.h"
#include "control/type_library.h"
#include "control/unicode_text.h"
#include "emi/submit_fields.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/ole_error.h"
#include "hosting/server/misc_status.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

// The string-list page every host of this kind of control knows; not part of this library.
const CLSID CLSID_StringsPropertyPage = {0xF42D677E, 0x754B, 0x11D0, {0xBD, 0xFB, 0x00, 0xA0, 0x24, 0xD1, 0x87, 0x5C}};

const TControlClass& ControlClass() {
  static const TComPtr<ITypeInfo> coclass = TypeInfoOfGuid(CLSID_EMIClientX);
  static const TControlClass cls = {&CLSID_EMIClientX, &DIID_IEMIClientXEvents, ComponentControlMiscStatus(0),
                                    coclass.Get()};
  return cls;
}

ITypeInfo* ControlTypeInfo() {
  static const TComPtr<ITypeInfo> info = InterfaceTypeInfo(IID_IEMIClientX);
  return info.Get();
}

VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

VARIANTARG ByteArg(std::uint8_t value) {
  VARIANTARG v;
  VariantInit(&v);
  v.vt = VT_UI1;
  v.bVal = value;
  return v;
}

VARIANTARG BoolArg(bool value) {
  VARIANTARG v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = Bool(value);
  return v;
}

VARIANTARG BStrArg(BSTR value) {
  VARIANTARG v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = value;
  return v;
}

} // namespace

namespace {

constexpr const char* kWrongThread =
    "Called from another thread than the one that created the control: Submit, TestConnection and setting "
    "Active run only there (RPC_E_WRONG_THREAD)";

// The refusal of a session member on a thread other than the control's, as that thread's
// LastErrorStr: the control's own error text belongs to its thread's calls. Each thread keeps the
// reason of its last refused call and the serial number of the control that refused it.
thread_local std::uint64_t tRefusedBy = 0;
std::atomic<std::uint64_t> gNextSerial{1};

} // namespace

TEMIClientX::TEMIClientX()
    : TComponentControl(ControlClass(), IID_IEMIClientX, ControlTypeInfo(), ProgId), FSerial(gNextSerial++) {}

TEMIClientX::~TEMIClientX() {
  // Unhooked first: from here on no engine, logger or timer callback reaches this object, not even
  // one the closing engine below would still make (a hand-off it serves while it stops).
  if (FGate) FGate->Close();
  // A host may keep the list view longer than the control.
  if (FParamsView) FParamsView->Detach();
  TComponent::Free(FKeeper);
}

void TEMIClientX::InitializeControl() {
  TComponentControl::InitializeControl();
  FGate = std::make_shared<TCallbackGate>(this);
  FKeeper = new TEMISessionKeeper(Control());
  TEMIClient* engine = FKeeper->Engine();

  // Each callback holds the control while it runs, or does nothing once the control is going.
  auto gate = FGate;
  auto* logger = new TEMILogger(engine);
  logger->OnLogLine = [gate, this](TComponent*, std::uint8_t aChannel, const std::wstring& aText) {
    TCallbackHold hold(*gate);
    if (hold) HandleLogLine(aChannel, aText);
  };
  engine->SetLogger(logger);
  logger->Open();
  // The close logs under the engine's lock (the parts of long messages it hands over): its lines go
  // to the logger's delivery thread, even when it runs on this thread.
  engine->BeforeClose = [logger](TConnection*) { logger->HandOverOwnLines(true); };
  engine->AfterClose = [logger](TConnection*) { logger->HandOverOwnLines(false); };

  engine->OnBusyChanged = [gate, this](TComponent*, bool aBusy) {
    TCallbackHold hold(*gate);
    if (hold) HandleBusyChanged(aBusy);
  };
  engine->OnRxCommand = [gate, this](TComponent*, std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                                     const std::string& aData) {
    TCallbackHold hold(*gate);
    if (hold) HandleRxCommand(aOT, aTRN, aResult, aData);
  };
  engine->OnRxCommandBeforeAcknowledge = [gate, this](TComponent*, std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                                                      const std::string& aData, bool& aProcessed) {
    TCallbackHold hold(*gate);
    if (hold) {
      HandleRxCommandBeforeAcknowledge(aOT, aTRN, aResult, aData, aProcessed);
      return;
    }
    // The control is going and its host will never see this message: leave it unacknowledged, so
    // that the SMSC sends it again to whoever connects next.
    if (!aResult) throw EAbort();
  };
  TEMISessionKeeper* keeper = FKeeper;
  FKeeper->KeepAliveTimer()->OnTimer = [gate, keeper](TTimer*) {
    TCallbackHold hold(*gate);
    if (hold) keeper->HandleTimer();
  };
}


void TEMIClientX::CheckOwnThread() const {
  if (OnOwnThread()) return;
  tRefusedBy = FSerial;
  // Error info as any failing member gives it, for callers that look (a member without an HRESULT).
  if (TComPtr<ICreateErrorInfo> create; SUCCEEDED(CreateErrorInfo(create.Put()))) {
    TBStr text = AnsiToBStr(kWrongThread);
    create->SetDescription(text.Get());
    create->SetGUID(IID_IEMIClientX);
    if (auto info = create.Query<IErrorInfo>()) SetErrorInfo(0, info.Get());
  }
  throw EOleSysError(kWrongThread, RPC_E_WRONG_THREAD);
}

// ---- IEMIClientX ----

void TEMIClientX::Busy() {
  TMemberHold hold(this);
  SilentBoundary([&] { Engine()->Busy(); });
}

void TEMIClientX::Unbusy() {
  TMemberHold hold(this);
  SilentBoundary([&] { Engine()->Unbusy(); });
}

VARIANT_BOOL TEMIClientX::IsBusy() { return Bool(Engine()->IsBusy()); }

DATE TEMIClientX::Submit(BSTR TargetNumber, BSTR SourceNumber, BSTR Msg, VARIANT_BOOL Binary, unsigned char MCLs,
                         unsigned char PID, unsigned char NT, unsigned char RPI, DATE Validity) {
  TMemberHold hold(this);
  // Another thread, or the text conversion (out of memory): nothing was sent.
  return SilentBoundary<DATE>(0, [&] {
    // A text the ANSI code page holds goes out as before, as its octets in one operation. One it cannot
    // hold goes out as UTF-8 text through the text layer (the GSM alphabet, else UCS2) instead of
    // with "?" in it, and so does every text when SMT_MAX_PARTS (a number above 1) asks for long
    // texts to be split; Submit then returns the first part's time stamp. The sender is UTF-8 either
    // way: a name with letters becomes an alphanumeric originator.
    TSubmitMessage message;
    message.TargetNumber = BStrToAnsi(TargetNumber);
    message.SourceNumber = WideToUtf8(BStrView(SourceNumber));
    message.Binary = Binary != 0;
    message.MCLs = MCLs;
    message.PID = PID;
    message.NT = NT;
    message.RPI = RPI;
    message.Validity = Validity;
    const int maxParts = Engine()->ParamInt("SMT_MAX_PARTS", 1);
    message.EncodeText = !message.Binary && (maxParts > 1 || !FitsAnsiCodePage(BStrView(Msg)));
    message.Msg = message.EncodeText ? WideToUtf8(BStrView(Msg)) : BStrToAnsi(Msg);
    message.Text.MaxParts = maxParts > 1 ? maxParts : 1;
    auto submit = [&] { return FKeeper->SubmitMessage(message); };
    if (ForwardsFromCaller()) {
      DATE result = 0;
      RunOnOwnThread([&] { result = submit(); });
      return result;
    }
    // Another thread (an event handler on the reader thread) would wait for itself.
    CheckOwnThread();
    return submit();
  });
}

VARIANT_BOOL TEMIClientX::TestConnection() {
  TMemberHold hold(this);
  return SilentBoundary<VARIANT_BOOL>(VARIANT_FALSE, [&] {
    if (ForwardsFromCaller()) {
      bool result = false;
      RunOnOwnThread([&] { result = FKeeper->TestConnection(); });
      return Bool(result);
    }
    CheckOwnThread();
    return Bool(FKeeper->TestConnection());
  });
}

HRESULT TEMIClientX::get_Params(IStrings** Value) {
  if (Value) *Value = nullptr;
  return Guard([&] {
    if (!Value) throw EOleSysError("Invalid pointer", E_POINTER);
    if (!FParamsView) {
      // The view works on the engine's own list: every change through it is the engine's at once.
      FParamsView = CreateParamsView(Engine(), [this] { SetDirty(); });
    }
    FParamsView->AddRef();
    *Value = FParamsView.Get();
    return S_OK;
  });
}

HRESULT TEMIClientX::put_Params(IStrings* Value) {
  return Guard([&] {
    if (!Value) throw EOleSysError("No string list to assign", E_POINTER);
    // Cleared first: assigning the list's own view therefore leaves it empty.
    Engine()->SetParams(TStringList());
    TStringList copy;
    try {
      LONG count = 0;
      OleCheck(Value->get_Count(&count));
      for (LONG i = 0; i < count; ++i) {
        TVariant line;
        OleCheck(Value->get_Item(i, line.Put()));
        copy.Add(VariantToLine(line.Get()));
      }
    } catch (...) {
      Engine()->SetParams(copy);  // the lines read so far
      SetDirty();
      throw;
    }
    Engine()->SetParams(copy);
    SetDirty();
    return S_OK;
  });
}

HRESULT TEMIClientX::SetParam(BSTR Name, BSTR Value) {
  return Guard([&] {
    Engine()->SetParam(BStrToAnsi(Name), BStrToAnsi(Value));
    SetDirty();
    return S_OK;
  });
}

HRESULT TEMIClientX::GetParam(BSTR Name, BSTR* Value) {
  if (Value) *Value = nullptr;
  return Guard([&] {
    if (!Value) throw EOleSysError("Invalid pointer", E_POINTER);
    *Value = AnsiToBStr(Engine()->Param(BStrToAnsi(Name))).Detach();
    return S_OK;
  });
}

HRESULT TEMIClientX::get_Active(VARIANT_BOOL* Value) {
  return Guard([&] {
    if (!Value) throw EOleSysError("Invalid pointer", E_POINTER);
    *Value = Bool(FKeeper->Active());
    return S_OK;
  });
}

HRESULT TEMIClientX::put_Active(VARIANT_BOOL Value) {
  TMemberHold hold(this);
  return Guard([&] {
    if (ForwardsFromCaller()) {
      RunOnOwnThread([&] { FKeeper->SetActive(Value != 0); });
      return S_OK;
    }
    CheckOwnThread();
    FKeeper->SetActive(Value != 0);
    return S_OK;
  });
}

HRESULT TEMIClientX::get_LastErrorStr(BSTR* Value) {
  if (Value) *Value = nullptr;
  return Guard([&] {
    if (!Value) throw EOleSysError("Invalid pointer", E_POINTER);
    const std::string& keeperText = FKeeper->LastErrorText();
    const std::string text = !OnOwnThread() && tRefusedBy == FSerial ? std::string(kWrongThread)
                             : !FStateProblem.empty() && keeperText == FKeeperErrorAtLoad ? FStateProblem
                                                                                          : keeperText;
    *Value = AnsiToBStr(text).Detach();
    return S_OK;
  });
}

// ---- framework hooks ----

void TEMIClientX::EventSinkChanged(IDispatch* sink) {
  std::lock_guard<std::mutex> guard(FSinkLock);
  FEventSink = TComPtr<IDispatch>(sink);
}

TComPtr<IDispatch> TEMIClientX::Sink() const {
  // Once the host has let go, nothing reaches its sink, not even an event of a call still running.
  if (HostLetGo()) return {};
  std::lock_guard<std::mutex> guard(FSinkLock);
  return FEventSink;
}

void TEMIClientX::DefinePropertyPages(std::vector<CLSID>& pages) { pages.push_back(CLSID_StringsPropertyPage); }

void TEMIClientX::LoadState(IStream* stream) {
  TDecodedParams state;
  try {
    state = ReadParamsBlock(stream);
  } catch (...) {
    // An older or cut stream: the list keeps what it had.
    return;
  }
  Engine()->SetParams(state.Params);
  FStateProblem = state.Problem;
  FKeeperErrorAtLoad = FKeeper->LastErrorText();
  // A host that advised its sink before loading sees it as it happens; any host finds it in LastErrorStr.
  if (!state.Problem.empty()) Engine()->Log(LogChannelError, state.Problem);
}

void TEMIClientX::SaveState(IStream* stream) { WriteParamsBlock(stream, Engine()->ParamsCopy()); }

// ---- engine and logger events ----

void TEMIClientX::HandleLogLine(std::uint8_t aChannel, const std::wstring& aText) {
  TComPtr<IDispatch> sink = Sink();
  if (!sink) return;
  // A log line that cannot be converted (out of memory) is dropped: reporting it would be a log line
  // itself, and the logger's thread has no caller to tell. The host's own failure stays with it
  // (FireSinkEvent).
  SilentBoundary([&] {
    TBStr text = WideToBStr(aText);
    VARIANTARG args[] = {ByteArg(aChannel), BStrArg(text.Get())};
    FireSinkEvent(sink.Get(), DispIdOnLog, args, 2);
  });
}

void TEMIClientX::HandleBusyChanged(bool aBusy) {
  TComPtr<IDispatch> sink = Sink();
  if (!sink) return;
  VARIANTARG args[] = {BoolArg(aBusy)};
  FireSinkEvent(sink.Get(), DispIdOnBusyChanged, args, 1);
}

void TEMIClientX::HandleRxCommand(std::uint8_t aOT, std::uint8_t aTRN, bool aResult, const std::string& aData) {
  TComPtr<IDispatch> sink = Sink();
  if (!sink) return;
  // The variant holds the control's only reference; whatever the host stores in it is dropped here.
  TVariant item;
  MakeItem(aOT, aData, *item.Put());
  TBStr data = AnsiToBStr(aData);
  VARIANTARG itemRef;
  VariantInit(&itemRef);
  itemRef.vt = VT_BYREF | VT_VARIANT;
  itemRef.pvarVal = item.Ref();
  VARIANTARG args[] = {ByteArg(aOT), ByteArg(aTRN), BoolArg(aResult), BStrArg(data.Get()), itemRef};
  FireSinkEvent(sink.Get(), DispIdOnRxCommand, args, 5);
}

void TEMIClientX::HandleRxCommandBeforeAcknowledge(std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                                                   const std::string& aData, bool& aProcessed) {
  TComPtr<IDispatch> sink = Sink();
  if (!sink) return;
  TVariant item;
  MakeItem(aOT, aData, *item.Put());
  TBStr data = AnsiToBStr(aData);
  LONG flag = aProcessed ? emipfProcessed : emipfUnprocessed;
  VARIANTARG itemRef, flagRef;
  VariantInit(&itemRef);
  itemRef.vt = VT_BYREF | VT_VARIANT;
  itemRef.pvarVal = item.Ref();
  VariantInit(&flagRef);
  flagRef.vt = VT_BYREF | VT_I4;
  flagRef.plVal = &flag;
  VARIANTARG args[] = {ByteArg(aOT), ByteArg(aTRN), BoolArg(aResult), BStrArg(data.Get()), itemRef, flagRef};
  FireSinkEvent(sink.Get(), DispIdOnRxCommandBeforeAcknowledge, args, 6);
  // 1: dealt with by the host; 2: refused, so the engine neither acknowledges nor queues the frame and
  // the SMSC sends it again; any other value leaves it unprocessed.
  aProcessed = flag == emipfProcessed;
  if (flag == emipfAborted) throw EAbort();
}

} // namespace tavrel
