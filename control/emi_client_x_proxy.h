// TEMIClientX (host side): the proxy through which a host program drives the EMIClientX control of
// Tavrel.ocx, by its automation interface only. Its control data: the coclass EMIClientX, the event
// dispinterface IEMIClientXEvents, the event DISPIDs 1, 5, 10, 11 for the four handler slots below in
// that order, version 401. Params, Submit and TestConnection go through the dual interface's function
// table (DefaultInterface, taken on first use and kept), Active through IDispatch DISPID 6.
//
// Threads: made and called on one user-interface thread (a single-threaded apartment). Assign the
// handlers before the control is first used; each handler then runs on the thread on which the control
// raises its event, which may be the control's receiving thread (OnRxCommandBeforeAcknowledge) or its
// log delivery thread (OnLog), so handlers must be safe on any thread. By-reference arguments (Item, Processed) go back to
// the control with what the handler stored in them. A handler may destroy the proxy (let go of the
// control) on the proxy's own thread; it must not touch the proxy afterwards. A handler on another
// thread may wait for the proxy's thread (Synchronize, SendMessage) even while that thread destroys
// the proxy: the destruction serves the call, which must not use the proxy then.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Tavrel_TLB.h"
#include "hosting/com/com_handles.h"
#include "hosting/container/ole_component.h"

namespace tavrel::host {

class TEMIClientX : public TOleComponent {
public:
  using TOnBusyChanged = std::function<void(TEMIClientX& sender, VARIANT_BOOL busy)>;
  using TOnLog = std::function<void(TEMIClientX& sender, std::uint8_t channel, const std::wstring& buff)>;
  using TOnRxCommand = std::function<void(TEMIClientX& sender, std::uint8_t ot, std::uint8_t trn, VARIANT_BOOL result,
                                          const std::wstring& data, VARIANT& item)>;
  // processed: a TEMIProcessedFlag value.
  using TOnRxCommandBeforeAcknowledge =
      std::function<void(TEMIClientX& sender, std::uint8_t ot, std::uint8_t trn, VARIANT_BOOL result,
                         const std::wstring& data, VARIANT& item, LONG& processed)>;

  static const TControlData ControlData;
  static constexpr DISPID DispIdActive = 6;

  // Creates the control; raises EOleSysError when Tavrel.ocx is not registered or the control fails.
  TEMIClientX();
  ~TEMIClientX() override;

  // Handler slots, in the order of the DISPID table.
  TOnBusyChanged OnBusyChanged;
  TOnLog OnLog;
  TOnRxCommand OnRxCommand;
  TOnRxCommandBeforeAcknowledge OnRxCommandBeforeAcknowledge;

  // A failing result code raises EOleSysError.
  TComPtr<IStrings> Params();
  void SetParams(IStrings* value);
  bool Active() { return GetBoolProp(DispIdActive); }
  void SetActive(bool value) { SetBoolProp(DispIdActive, value); }
  // Passed on unchanged: the control reports failure by the result itself (0; VARIANT_FALSE).
  DATE Submit(const std::wstring& targetNumber, const std::wstring& sourceNumber, const std::wstring& msg,
              VARIANT_BOOL binary, std::uint8_t mcls, std::uint8_t pid, std::uint8_t nt, std::uint8_t rpi,
              DATE validity);
  VARIANT_BOOL TestConnection();

  // IEMIClientX of the control, asked for once and kept; raises EOleSysError when it has none.
  IEMIClientX* DefaultInterface();
  bool HasDefaultInterface() const { return static_cast<bool>(FDefaultInterface); }

private:
  void InvokeEvent(int index, DISPPARAMS& params) override;

  TComPtr<IEMIClientX> FDefaultInterface;  // user-interface thread
};

} // namespace tavrel::host
