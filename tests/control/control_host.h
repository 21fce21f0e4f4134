// A container for EMIClientX in a test: a client site answering the ambient user mode, an event sink
// that records every event and answers OnRxCommandBeforeAcknowledge with scripted verdicts, and a
// simulator on loopback. Waits pump the thread's Win32 messages (timers, the engine's hand-off).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/Tavrel_TLB.h"
#include "control/class_table.h"
#include "control/emi_client_x.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "platform/dispatcher.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {

constexpr std::uint32_t kWait = 15000;

inline std::string HexOf(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

inline std::string Narrow(BSTR text) { return BStrToAnsi(text); }

// Answers the ambient user mode; every other call fails politely.
class TSite final : public IOleClientSite, public IDispatch {
public:
  VARIANT_BOOL UserMode = VARIANT_TRUE;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) *ppv = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(riid, IID_IDispatch)) *ppv = static_cast<IDispatch*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FCount; }
  ULONG STDMETHODCALLTYPE Release() override { return --FCount; }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override { *c = nullptr; return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != DISPID_AMBIENT_USERMODE || !result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = UserMode;
    return S_OK;
  }

private:
  ULONG FCount = 1;
};

// One recorded event. Item holds a reference to the item object, if any.
struct TEvent {
  DISPID Id = 0;
  int OT = -1, TRN = -1, Channel = -1;
  bool Result = false, Busy = false;
  std::string Data;
  VARTYPE ItemType = VT_EMPTY;
  TComPtr<IDispatch> Item;
};

// The host's IEMIClientXEvents. Called on the control's thread and on the transport's reader thread.
// The OnEvent handler, when set, runs after each event is recorded, on the thread that fired it: what a host's
// handler does there (call members, let go of the control).
class TSink final : public IDispatch {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, DIID_IEMIClientXEvents))
      return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FCount; }
  ULONG STDMETHODCALLTYPE Release() override { return --FCount; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO* excep,
                                   UINT*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(p->cNamedArgs, 0u);
    // Arguments arrive last first.
    auto arg = [&](UINT i) -> VARIANTARG& { return p->rgvarg[p->cArgs - 1 - i]; };
    TEvent e;
    e.Id = id;
    LONG verdict = -1;
    if (id == 1) {
      EXPECT_EQ(arg(0).vt, VT_BOOL);
      e.Busy = arg(0).boolVal != 0;
    } else if (id == 5) {
      EXPECT_EQ(arg(0).vt, VT_UI1);
      EXPECT_EQ(arg(1).vt, VT_BSTR);
      e.Channel = arg(0).bVal;
      e.Data = Narrow(arg(1).bstrVal);
    } else if (id == 10 || id == 11) {
      EXPECT_EQ(p->cArgs, id == 10 ? 5u : 6u);
      EXPECT_EQ(arg(0).vt, VT_UI1);
      EXPECT_EQ(arg(2).vt, VT_BOOL);
      EXPECT_EQ(arg(4).vt, VT_BYREF | VT_VARIANT);
      e.OT = arg(0).bVal;
      e.TRN = arg(1).bVal;
      e.Result = arg(2).boolVal == VARIANT_TRUE;
      e.Data = Narrow(arg(3).bstrVal);
      VARIANT* item = arg(4).pvarVal;
      e.ItemType = item->vt;
      if (item->vt == VT_DISPATCH) e.Item = item->pdispVal;
      // Whatever the host leaves in Item is the control's to drop.
      VariantClear(item);
      item->vt = VT_BSTR;
      item->bstrVal = SysAllocString(L"host's");
      if (id == 11) {
        EXPECT_EQ(arg(5).vt, VT_BYREF | VT_I4);
        std::lock_guard<std::mutex> guard(FLock);
        if (e.OT == 52 && !e.Result && !Verdicts.empty()) {
          verdict = Verdicts.front();
          Verdicts.pop_front();
        }
        if (verdict >= 0) *arg(5).plVal = verdict;
      }
    }
    if (!KeepItems) e.Item.Reset();
    std::function<void(const TEvent&)> onEvent;
    TEvent seen;
    {
      std::lock_guard<std::mutex> guard(FLock);
      onEvent = FOnEvent;
      if (onEvent) seen = e;
      Events.push_back(std::move(e));
    }
    if (onEvent) onEvent(seen);
    if (FailAll && excep) {
      *excep = {};
      excep->bstrDescription = SysAllocString(L"host handler failed");
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }

  std::vector<TEvent> Snapshot() const {
    std::lock_guard<std::mutex> guard(FLock);
    return Events;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    Events.clear();
  }
  // Verdicts for the next operations 52, in order; afterwards the control's flag is left alone.
  void PushVerdict(LONG v) {
    std::lock_guard<std::mutex> guard(FLock);
    Verdicts.push_back(v);
  }

  bool FailAll = false;  // set before any event
  bool KeepItems = true;  // false: the host drops every item when its event returns (set before any event)
  // What the host's handler does after recording an event; runs outside the sink's lock.
  void SetOnEvent(std::function<void(const TEvent&)> fn) {
    std::lock_guard<std::mutex> guard(FLock);
    FOnEvent = std::move(fn);
  }

private:
  ULONG FCount = 1;
  mutable std::mutex FLock;  // guards Events and Verdicts: the control's thread and the reader thread
  std::vector<TEvent> Events;
  std::deque<LONG> Verdicts;
  std::function<void(const TEvent&)> FOnEvent;  // under FLock
};

// A control created through the library's class table, sited and with the sink advised.
class ControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.ResendTimeoutMs = 120000;  // a refused delivery is not sent again while a test runs
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
  }
  void TearDown() override {
    DestroyControl();
    Sim->Stop();
    OleUninitialize();
  }

  void CreateControl(VARIANT_BOOL userMode = VARIANT_TRUE, bool advise = true) {
    const TClassEntry* entry = FindClass(CLSID_EMIClientX);
    ASSERT_NE(entry, nullptr);
    HRESULT hr = entry->Create(IID_IEMIClientX, Control.PutVoid());
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
    Site.UserMode = userMode;
    auto ole = Control.Query<IOleObject>();
    ASSERT_TRUE(ole);
    hr = ole->SetClientSite(&Site);
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
    // As a container does once the site answers: the control reads the ambient user mode.
    auto control = Control.Query<IOleControl>();
    ASSERT_TRUE(control);
    ASSERT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
    if (advise) {
      auto container = Control.Query<IConnectionPointContainer>();
      ASSERT_TRUE(container);
      ASSERT_EQ(container->FindConnectionPoint(DIID_IEMIClientXEvents, Point.Put()), S_OK);
      hr = Point->Advise(static_cast<IDispatch*>(&Sink), &Cookie);
      ASSERT_EQ(hr, S_OK) << HexOf(hr);
    }
  }
  void DestroyControl() {
    if (!Control) return;
    Control->put_Active(VARIANT_FALSE);
    if (Point) Point->Unadvise(Cookie);
    Point.Reset();
    if (auto ole = Control.Query<IOleObject>()) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
    }
    Control.Reset();
  }
  TEMIClientX* Impl() const { return static_cast<TEMIClientX*>(Control.Get()); }

  void Set(const wchar_t* name, const std::wstring& value) {
    TBStr n(SysAllocString(name)), v(SysAllocString(value.c_str()));
    HRESULT hr = Control->SetParam(n.Get(), v.Get());
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
  }
  std::string Get(const wchar_t* name) {
    TBStr n(SysAllocString(name)), v;
    HRESULT hr = Control->GetParam(n.Get(), v.Put());
    EXPECT_EQ(hr, S_OK) << HexOf(hr);
    return Narrow(v.Get());
  }
  void PointAtSimulator() {
    Set(L"IP", L"127.0.0.1");
    Set(L"PORT", std::to_wstring(Sim->Port()));
    Set(L"USER", L"4477");
    Set(L"PASSWORD", L"secret");
    Set(L"REC_TIMEOUT", L"2000");
    Set(L"REPEAT_TIMEOUT", L"50");
  }
  void Activate() {
    HRESULT hr = Control->put_Active(VARIANT_TRUE);
    ASSERT_EQ(hr, S_OK) << HexOf(hr) << " " << LastError();
  }
  std::string LastError() {
    TBStr s;
    Control->get_LastErrorStr(s.Put());
    return Narrow(s.Get());
  }
  // The description of the error info the last failing member published.
  static std::string ErrorInfoText() {
    TComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return "<none>";
    TBStr d;
    info->GetDescription(d.Put());
    return Narrow(d.Get());
  }
  DATE SubmitTo(const wchar_t* target, const wchar_t* text, unsigned char nt = 0) {
    TBStr t(SysAllocString(target)), s(SysAllocString(L"")), m(SysAllocString(text));
    return Control->Submit(t.Get(), s.Get(), m.Get(), VARIANT_FALSE, 255, 0, nt, 0, 0);
  }
  int Count(int ot, bool incoming) const {
    int n = 0;
    for (const auto& f : Sim->Frames()) n += f.Incoming == incoming && f.OT == ot && !f.Result ? 1 : 0;
    return n;
  }
  int Logins() const { return Count(60, true); }
  bool Pump(const std::function<bool()>& until, std::uint32_t ms = kWait) { return Main->RunUntil(until, ms); }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  TSite Site;
  TSink Sink;
  TComPtr<IEMIClientX> Control;
  TComPtr<IConnectionPoint> Point;
  DWORD Cookie = 0;
};

} // namespace tavrel::test
