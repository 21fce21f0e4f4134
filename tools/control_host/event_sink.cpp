#include "tools/control_host/event_sink.h"

#include <cstdio>

#include "control/Tavrel_TLB.h"
#include "hosting/ansi_text.h"
#include "hosting/com_ptr.h"
#include "tools/control_host/console_text.h"

namespace tavrel::host {

namespace {

// DISPIDs of IEMIClientXEvents (control/tavrel.idl).
constexpr DISPID kOnLog = 5;
constexpr DISPID kOnRxCommand = 10;

// One property of an item as text; a failing getter shows its HRESULT instead.
template <class I>
std::string Text(I* item, HRESULT (STDMETHODCALLTYPE I::*get)(BSTR*)) {
  TBStr value;
  const HRESULT hr = (item->*get)(value.Put());
  return SUCCEEDED(hr) ? Utf8(value.Get()) : "<" + FailureText(hr) + ">";
}

template <class I>
std::string Text(I* item, HRESULT (STDMETHODCALLTYPE I::*get)(DATE*)) {
  DATE value = 0;
  const HRESULT hr = (item->*get)(&value);
  return SUCCEEDED(hr) ? DateText(value) : "<" + FailureText(hr) + ">";
}

template <class I>
std::string Text(I* item, HRESULT (STDMETHODCALLTYPE I::*get)(unsigned char*)) {
  unsigned char value = 0;
  const HRESULT hr = (item->*get)(&value);
  return SUCCEEDED(hr) ? std::to_string(value) : "<" + FailureText(hr) + ">";
}

template <class I>
std::string Text(I* item, HRESULT (STDMETHODCALLTYPE I::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = VARIANT_FALSE;
  const HRESULT hr = (item->*get)(&value);
  return SUCCEEDED(hr) ? (value ? "yes" : "no") : "<" + FailureText(hr) + ">";
}

void PrintDelivery(IEMIRetrieveDeliveryItem* item) {
  using I = IEMIRetrieveDeliveryItem;
  std::printf("message from the SMSC (52): from %s to %s, \"%s\"\n", Text(item, &I::get_SourceNumber).c_str(),
              Text(item, &I::get_TargetNumber).c_str(), Text(item, &I::get_Msg).c_str());
  std::printf("  SCTS %s, binary %s, PID %s, MCLs %s, RPI %s, VP %s\n", Text(item, &I::get_SCTS).c_str(),
              Text(item, &I::get_Bin).c_str(), Text(item, &I::get_PID).c_str(), Text(item, &I::get_MCLs).c_str(),
              Text(item, &I::get_RPI).c_str(), Text(item, &I::get_VP).c_str());
}

void PrintNotification(IEMIRetrieveDeliveryNotificationItem* item) {
  using I = IEMIRetrieveDeliveryNotificationItem;
  std::printf("delivery notification (53): for the message to %s from %s, status %s, reason %s\n",
              Text(item, &I::get_TargetNumber).c_str(), Text(item, &I::get_SourceNumber).c_str(),
              Text(item, &I::get_Status).c_str(), Text(item, &I::get_ReasonCode).c_str());
  const std::string msg = Text(item, &I::get_Msg);
  std::printf("  SCTS %s, delivered %s, PID %s, Msg %s\n", Text(item, &I::get_SCTS).c_str(),
              Text(item, &I::get_DSCTS).c_str(), Text(item, &I::get_PID).c_str(), msg.c_str());
  // A notification's Msg comes as the frame carries it, in hexadecimal; the SMSC's text is in ANSI.
  if (auto text = FromHex(msg)) std::printf("  which reads \"%s\"\n", Utf8(Wide(*text, CP_ACP)).c_str());
}

} // namespace

std::vector<TLogLine> TEventSink::Log() const {
  std::lock_guard<std::mutex> guard(FLogLock);
  return FLog;
}

HRESULT TEventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, DIID_IEMIClientXEvents))
    return E_NOINTERFACE;
  *ppv = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG TEventSink::Release() {
  const ULONG count = --FRefCount;
  if (count == 0) delete this;
  return count;
}

HRESULT TEventSink::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT TEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT TEventSink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*) {
  if (result) VariantInit(result);
  if (!params || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  switch (id) {
    case kOnRxCommand: return OnRxCommand(*params);
    case kOnLog: return OnLog(*params);
    // OnRxCommandBeforeAcknowledge runs on the reader thread: leaving its Processed argument alone lets
    // the control acknowledge the frame and hand it on to OnRxCommand here. OnBusyChanged: not needed.
    default: return S_OK;
  }
}

// OnRxCommand(OT, TRN, Result, Data, Item): Item is a variant by reference holding the item object
// for operations 52 and 53, Null for every other operation.
HRESULT TEventSink::OnRxCommand(const DISPPARAMS& params) {
  if (params.cArgs != 5) return DISP_E_BADPARAMCOUNT;
  const VARIANTARG& ot = params.rgvarg[4];
  const VARIANTARG& isResult = params.rgvarg[2];
  const VARIANTARG& item = params.rgvarg[0];
  if (ot.vt != VT_UI1 || isResult.vt != VT_BOOL || item.vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
  // A result frame (an answer to one of our own operations) is no delivery.
  if (isResult.boolVal || item.pvarVal->vt != VT_DISPATCH) return S_OK;
  TComPtr<IDispatch> object(item.pvarVal->pdispVal);
  if (ot.bVal == 52) {
    if (auto delivery = object.Query<IEMIRetrieveDeliveryItem>()) {
      PrintDelivery(delivery.Get());
      ++FDeliveries;
    }
  } else if (ot.bVal == 53) {
    if (auto notification = object.Query<IEMIRetrieveDeliveryNotificationItem>()) {
      PrintNotification(notification.Get());
      ++FNotifications;
    }
  }
  std::fflush(stdout);
  return S_OK;
}

// OnLog(Channel, Buff)
HRESULT TEventSink::OnLog(const DISPPARAMS& params) {
  if (params.cArgs != 2) return DISP_E_BADPARAMCOUNT;
  const VARIANTARG& channel = params.rgvarg[1];
  const VARIANTARG& text = params.rgvarg[0];
  if (channel.vt != VT_UI1 || text.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
  std::string line = Utf8(text.bstrVal);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard<std::mutex> guard(FLogLock);
  FLog.push_back({channel.bVal, std::move(line)});
  return S_OK;
}

} // namespace tavrel::host
