#include "tools/control_host/event_sink.h"

#include <cstdio>

#include "Tavrel_TLB.h"
#include "emi/text/visible_text.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "tools/control_host/console_text.h"

namespace tavrel::host {

namespace {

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
  // Sender, recipient and text were chosen by whoever sent the message: shown, never obeyed.
  std::printf("message from the SMSC (52): from %s to %s, \"%s\"\n", VisibleText(Text(item, &I::get_SourceNumber)).c_str(),
              VisibleText(Text(item, &I::get_TargetNumber)).c_str(), VisibleText(Text(item, &I::get_Msg)).c_str());
  std::printf("  SCTS %s, binary %s, PID %s, MCLs %s, RPI %s, VP %s\n", Text(item, &I::get_SCTS).c_str(),
              Text(item, &I::get_Bin).c_str(), Text(item, &I::get_PID).c_str(), Text(item, &I::get_MCLs).c_str(),
              Text(item, &I::get_RPI).c_str(), Text(item, &I::get_VP).c_str());
}

void PrintNotification(IEMIRetrieveDeliveryNotificationItem* item) {
  using I = IEMIRetrieveDeliveryNotificationItem;
  std::printf("delivery notification (53): for the message to %s from %s, status %s, reason %s\n",
              VisibleText(Text(item, &I::get_TargetNumber)).c_str(), VisibleText(Text(item, &I::get_SourceNumber)).c_str(),
              Text(item, &I::get_Status).c_str(), Text(item, &I::get_ReasonCode).c_str());
  const std::string msg = Text(item, &I::get_Msg);
  std::printf("  SCTS %s, delivered %s, PID %s, Msg %s\n", Text(item, &I::get_SCTS).c_str(),
              Text(item, &I::get_DSCTS).c_str(), Text(item, &I::get_PID).c_str(), VisibleText(msg).c_str());
  // A notification's Msg comes as the frame carries it, in hexadecimal; the SMSC's text is in ANSI.
  if (auto text = FromHex(msg)) std::printf("  which reads \"%s\"\n", VisibleText(Utf8(Wide(*text, CP_ACP))).c_str());
}

} // namespace

std::vector<TLogLine> TEventSink::Log() const {
  std::lock_guard<std::mutex> guard(FLogLock);
  return FLog;
}

void TEventSink::Attach(TEMIClientX& control) {
  control.OnRxCommand = [this](TEMIClientX&, std::uint8_t ot, std::uint8_t, VARIANT_BOOL result, const std::wstring&,
                               VARIANT& item) { OnRxCommand(ot, result, item); };
  control.OnLog = [this](TEMIClientX&, std::uint8_t channel, const std::wstring& buff) { OnLog(channel, buff); };
  // OnRxCommandBeforeAcknowledge runs on the reader thread: left unassigned, the control acknowledges
  // the frame and hands it on to OnRxCommand here. OnBusyChanged: not needed.
}

// Item holds the item object for operations 52 and 53, Null for every other operation.
void TEventSink::OnRxCommand(std::uint8_t ot, VARIANT_BOOL result, VARIANT& item) {
  // A result frame (an answer to one of our own operations) is no delivery.
  if (result || item.vt != VT_DISPATCH) return;
  TComPtr<IDispatch> object(item.pdispVal);
  if (ot == 52) {
    if (auto delivery = object.Query<IEMIRetrieveDeliveryItem>()) {
      PrintDelivery(delivery.Get());
      ++FDeliveries;
    }
  } else if (ot == 53) {
    if (auto notification = object.Query<IEMIRetrieveDeliveryNotificationItem>()) {
      PrintNotification(notification.Get());
      ++FNotifications;
    }
  }
  std::fflush(stdout);
}

void TEventSink::OnLog(std::uint8_t channel, const std::wstring& buff) {
  std::string line = Utf8(buff);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard<std::mutex> guard(FLogLock);
  FLog.push_back({channel, std::move(line)});
}

} // namespace tavrel::host
