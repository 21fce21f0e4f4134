// TEMIClientX: the ActiveX control EMIClientX (ProgID Tavrel.EMIClientX). A thin automation layer over
// one TEMISessionKeeper (engine, transport, keepalive timer and recovery), which its window component
// owns: members forward to it, engine and log events become IEMIClientXEvents calls on the one
// connected sink, and the parameter list is saved after the base state.
//
// Threads: members, the timer and OnRxCommand run on the thread that created the control;
// OnRxCommandBeforeAcknowledge fires on the transport's reader thread; OnLog fires on this thread for
// the lines this thread logs and on the logger's delivery thread for all others (never under an engine
// lock, so its handler may wait for this thread). The sink is called directly on that thread (no
// marshalling); FSinkLock guards the pointer. The members that drive the session (Submit,
// TestConnection, Active put) refuse other threads; the refused thread then reads the reason in
// LastErrorStr (and in the error info). A control made from
// the multithreaded apartment lives on the library's apartment thread, and those members called
// from any MTA thread run there.
//
// Lifetime: every engine, logger and timer callback reaches the control through FGate, which keeps
// the control whole while the callback runs (a host may let go of it inside any event); members that
// run the engine hold it likewise. The destructor closes the gate first, then frees the keeper, so
// no callback outlives the derived part. Every control counts as a live object of the library.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "control/Tavrel_TLB.h"
#include "control/module.h"
#include "control/strings_adapter.h"
#include "emi/emi_session_keeper.h"
#include "hosting/server/callback_gate.h"
#include "hosting/server/component_control.h"

namespace tavrel {

class TEMIClientX final : public TComponentControl<IEMIClientX> {
public:
  static constexpr const wchar_t* ProgId = L"Tavrel.EMIClientX";

  TEMIClientX();

  // Early-bound members without an HRESULT: none lets an error out.
  void STDMETHODCALLTYPE Busy() override;
  void STDMETHODCALLTYPE Unbusy() override;
  VARIANT_BOOL STDMETHODCALLTYPE IsBusy() override;
  DATE STDMETHODCALLTYPE Submit(BSTR TargetNumber, BSTR SourceNumber, BSTR Msg, VARIANT_BOOL Binary,
                                unsigned char MCLs, unsigned char PID, unsigned char NT, unsigned char RPI,
                                DATE Validity) override;
  VARIANT_BOOL STDMETHODCALLTYPE TestConnection() override;

  HRESULT STDMETHODCALLTYPE get_Params(IStrings** Value) override;
  HRESULT STDMETHODCALLTYPE put_Params(IStrings* Value) override;
  HRESULT STDMETHODCALLTYPE SetParam(BSTR Name, BSTR Value) override;
  HRESULT STDMETHODCALLTYPE GetParam(BSTR Name, BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_LastErrorStr(BSTR* Value) override;

  // For tests in the same process: the recovery logic and the engine behind the automation surface.
  TEMISessionKeeper* Keeper() const { return FKeeper; }

protected:
  ~TEMIClientX() override;

  void EventSinkChanged(IDispatch* sink) override;
  void DefinePropertyPages(std::vector<CLSID>& pages) override;
  void InitializeControl() override;
  void LoadState(IStream* stream) override;
  void SaveState(IStream* stream) override;

private:
  TEMIClient* Engine() const { return FKeeper->Engine(); }
  TComPtr<IDispatch> Sink() const;
  // Raises RPC_E_WRONG_THREAD when called on another thread than the control's, and leaves the reason
  // as that thread's LastErrorStr.
  void CheckOwnThread() const;

  void HandleLogLine(std::uint8_t aChannel, const std::wstring& aText);
  void HandleBusyChanged(bool aBusy);
  void HandleRxCommand(std::uint8_t aOT, std::uint8_t aTRN, bool aResult, const std::string& aData);
  void HandleRxCommandBeforeAcknowledge(std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                                        const std::string& aData, bool& aProcessed);

  const std::uint64_t FSerial;           // tells this control's refusals from others' (set once)
  TServerObjectRef FServerRef;           // the library stays while the control lives
  std::shared_ptr<TCallbackGate> FGate;  // shared with the callbacks; closed by the destructor
  TEMISessionKeeper* FKeeper = nullptr;  // owned by the window component (Control()); freed by the destructor
  TComPtr<TStringsAdapter> FParamsView;  // made on first use; detached before the engine goes
  mutable std::mutex FSinkLock;          // guards FEventSink: set on the control's thread, read by firing threads
  TComPtr<IDispatch> FEventSink;
  // Why the last loaded state had no readable password ("" when it had), and the keeper's error text
  // at that load: LastErrorStr gives the reason until a submission fails after it. Written by
  // LoadState on the control's thread, read by LastErrorStr as the keeper's own text is.
  std::string FStateProblem;
  std::string FKeeperErrorAtLoad;
};

} // namespace tavrel
