// A host that does to Tavrel.EMIClientX what real hosts do, many times over, through COM only: the
// library is registered and loaded by the COM runtime, like any host's. Against the in-process
// simulator, which keeps sending messages and keepalives, it lets go of the control at random points
// (inside each event, during a Submit, during a reconnect, on a keepalive tick, from its own loop),
// calls members from inside events (a reply Submit, TestConnection, the busy count, parameters) and
// creates and frees controls in a loop. It must end with no crash, no hang (every wait is bounded)
// and nothing left alive: the library's DllCanUnloadNow says S_OK.
//
// The library must also stay loaded while a control lives, whatever the COM runtime's unused-library
// sweep decides, and go once nothing of it is left.
//
// TAVREL_TORTURE_SEED=<n> repeats a run; the seed used is printed.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/Tavrel_TLB.h"
#include "hosting/ansi_text.h"
#include "hosting/com_ptr.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DISPID kOnBusyChanged = 1, kOnLog = 5, kOnRxCommand = 10, kOnBeforeAck = 11;

std::wstring OcxPath() {
  std::string unix = TAVREL_OCX_PATH;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

TBStr Str(const wchar_t* text) { return TBStr(SysAllocString(text)); }

// An export of the library as the function type it has.
using TEntryPoint = HRESULT(STDAPICALLTYPE*)();
TEntryPoint EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<TEntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The library as the COM runtime loaded it: null while it is not loaded.
HMODULE LoadedLibrary() { return GetModuleHandleW(L"Tavrel.ocx"); }

HRESULT LibraryCanUnloadNow() {
  HMODULE module = LoadedLibrary();
  if (!module) return S_OK;
  TEntryPoint fn = EntryPoint(module, "DllCanUnloadNow");
  return fn ? fn() : E_FAIL;
}

// Serves this thread's messages (the control's timer, its hand-off, deferred teardowns) until done()
// holds or timeoutMs has passed; returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// The host's event sink: hands every event to OnEvent on the thread that fires it. It lives as long as
// the control keeps it.
class TSink final : public IDispatch {
public:
  std::function<void(DISPID, DISPPARAMS*)> OnEvent;  // set before advising

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, DIID_IEMIClientXEvents))
      return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --FCount;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (OnEvent) OnEvent(id, params);
    return S_OK;
  }

private:
  ~TSink() = default;
  std::atomic<ULONG> FCount{1};
};

// The smallest client site: the ambient user mode says the host runs.
class TSite final : public IOleClientSite, public IDispatch {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
      *ppv = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(riid, IID_IDispatch))
      *ppv = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --FCount;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
    *m = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != DISPID_AMBIENT_USERMODE || !result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = VARIANT_TRUE;
    return S_OK;
  }

private:
  ~TSite() = default;
  std::atomic<ULONG> FCount{1};
};

// Where a round lets go of its control.
enum class TLetGo { OnLog, OnBusyChanged, OnRxCommand, OnBeforeAck, DuringSubmit, DuringReconnect, KeepaliveTick,
                    FromTheLoop, Count };

const char* Name(TLetGo where) {
  static const char* names[] = {"OnLog", "OnBusyChanged", "OnRxCommand", "OnRxCommandBeforeAcknowledge",
                                "DuringSubmit", "DuringReconnect", "KeepaliveTick", "FromTheLoop"};
  return names[static_cast<int>(where)];
}

// One control's life. The host's references are touched by the event handlers too, some of which run
// on the control's reader thread: Lock guards them.
struct TRound {
  TLetGo Where = TLetGo::FromTheLoop;
  DWORD HostThread = GetCurrentThreadId();
  std::atomic<bool> Armed{false};  // the next matching event lets go
  std::atomic<bool> LetGo{false};
  std::atomic<int> Events{0}, Replies{0};
  std::mutex Lock;                 // guards Control, Point and Rng
  TComPtr<IEMIClientX> Control;
  TComPtr<IConnectionPoint> Point;
  std::mt19937 Rng;

  TComPtr<IEMIClientX> Held() {
    std::lock_guard<std::mutex> guard(Lock);
    return Control;
  }
  int Roll(int n) {
    std::lock_guard<std::mutex> guard(Lock);
    return std::uniform_int_distribution<int>(0, n - 1)(Rng);
  }
  // Drops every reference the host holds, as closing a form does (no Unadvise, no deactivation).
  // The references are released outside the lock: the last one may destroy the control, which waits
  // for its reader thread, which may be waiting for the lock in a handler.
  void Release() {
    TComPtr<IEMIClientX> control;
    TComPtr<IConnectionPoint> point;
    {
      std::lock_guard<std::mutex> guard(Lock);
      control = std::move(Control);
      point = std::move(Point);
    }
    point.Reset();
    control.Reset();
    LetGo = true;
  }

  void HandleEvent(DISPID id, DISPPARAMS* params) {
    ++Events;
    const bool onHostThread = GetCurrentThreadId() == HostThread;
    if (Armed && MatchesLetGo(id, params) && Armed.exchange(false)) {
      Release();
      return;
    }
    TComPtr<IEMIClientX> control = Held();
    if (!control) return;
    // Calls from inside events. The reader thread only reads; this thread may do anything.
    (void)control->IsBusy();
    TBStr value;
    control->GetParam(Str(L"PORT").Get(), value.Put());
    if (!onHostThread) return;
    switch (id == kOnRxCommand ? Roll(6) : 5) {
      case 0: {
        ++Replies;
        TBStr to = Str(L"0612345678"), from = Str(L""), text = Str(L"a reply from inside OnRxCommand");
        control->Submit(to.Get(), from.Get(), text.Get(), VARIANT_FALSE, 255, 0, 0, 0, 0);
        break;
      }
      case 1:
        control->TestConnection();
        break;
      case 2:
        control->Busy();
        control->Unbusy();
        break;
      case 3: {
        TBStr error;
        control->get_LastErrorStr(error.Put());
        control->SetParam(Str(L"TORTURE").Get(), Str(L"1").Get());
        break;
      }
      default:
        break;
    }
  }

  bool MatchesLetGo(DISPID id, DISPPARAMS* params) const {
    switch (Where) {
      case TLetGo::OnLog: return id == kOnLog;
      case TLetGo::OnBusyChanged:
      case TLetGo::DuringSubmit:
      case TLetGo::KeepaliveTick: return id == kOnBusyChanged;
      case TLetGo::OnRxCommand: return id == kOnRxCommand;
      case TLetGo::OnBeforeAck:
        // A message of the SMSC's (not a result frame): arguments come last first, Result is third.
        return id == kOnBeforeAck && params->cArgs == 6 && params->rgvarg[3].boolVal == VARIANT_FALSE;
      case TLetGo::DuringReconnect:
        // The login going out while the link is rebuilt: the line is the last argument.
        return id == kOnLog && params->cArgs == 2 && params->rgvarg[0].vt == VT_BSTR &&
               std::wstring(BStrView(params->rgvarg[0].bstrVal)).find(L"/O/60/") != std::wstring::npos;
      default: return false;
    }
  }
};

class Torture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    HMODULE module = LoadLibraryW(OcxPath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    TEntryPoint reg = EntryPoint(module, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    FreeLibrary(module);
  }
  static void TearDownTestSuite() {
    HMODULE module = LoadLibraryW(OcxPath().c_str());
    if (!module) return;
    if (TEntryPoint unreg = EntryPoint(module, "DllUnregisterServer"))
      unreg();
    FreeLibrary(module);
  }

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.NotifyDelayMs = 20;
    config.ResendTimeoutMs = 1500;
    config.MaxResends = 1;
    config.KeepAliveAdC = "4477";
    config.KeepAliveOAdC = "SMSC";
    config.KeepAliveText = "keepalive";
    config.Quiet = true;
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
  }
  void TearDown() override {
    StopFeeder();
    Sim->Stop();
    OleUninitialize();
  }

  // Messages and now and then a keepalive of the SMSC's every few milliseconds to the newest
  // connection, while Feeding.
  void StartFeeder() {
    FeederRun = true;
    Feeder = std::thread([this] {
      int n = 0;
      while (FeederRun) {
        if (Feeding) {
          try {
            if (++n % 8 == 0)
              Sim->SendKeepAlive();
            else
              Sim->SendDeliverSM("4477", "0611111111", "torture " + std::to_string(n));
          } catch (...) {
            // No client connected at this moment.
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
    });
  }
  void StopFeeder() {
    FeederRun = false;
    if (Feeder.joinable()) Feeder.join();
  }

  // A control as a host makes one: by class, sited, its events advised to a sink that hands them to
  // the round. Null when creation fails (reported).
  std::shared_ptr<TRound> NewRound(TLetGo where, unsigned seed) {
    auto round = std::make_shared<TRound>();
    round->Where = where;
    round->Rng.seed(seed);
    TComPtr<IEMIClientX> control;
    HRESULT hr = CoCreateInstance(CLSID_EMIClientX, nullptr, CLSCTX_INPROC_SERVER, IID_IEMIClientX, control.PutVoid());
    EXPECT_EQ(hr, S_OK) << Hex(hr);
    if (FAILED(hr)) return nullptr;
    if (auto ole = control.Query<IOleObject>()) {
      auto* site = new TSite();
      ole->SetClientSite(site);
      site->Release();
    }
    if (auto ambient = control.Query<IOleControl>()) ambient->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
    auto* sink = new TSink();
    // The sink keeps the round (and its host state) alive as long as the control keeps the sink.
    sink->OnEvent = [round](DISPID id, DISPPARAMS* params) { round->HandleEvent(id, params); };
    TComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (auto container = control.Query<IConnectionPointContainer>())
      container->FindConnectionPoint(DIID_IEMIClientXEvents, point.Put());
    EXPECT_TRUE(point);
    if (point) {
      EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    }
    sink->Release();
    std::lock_guard<std::mutex> guard(round->Lock);
    round->Control = control;
    round->Point = point;
    return round;
  }

  void Configure(IEMIClientX* control, bool keepalive) {
    const std::pair<const wchar_t*, std::wstring> params[] = {
        {L"IP", L"127.0.0.1"}, {L"PORT", std::to_wstring(Sim->Port())}, {L"USER", L"4477"},
        {L"PASSWORD", L"secret"}, {L"REC_TIMEOUT", L"1500"}, {L"REPEAT_TIMEOUT", L"50"},
        {L"RECONNECT_TIMEOUT", L"1"}, {L"SMT_KEEPALIVE_INTERVAL", keepalive ? L"1" : L"0"}};
    for (const auto& [name, value] : params)
      EXPECT_EQ(control->SetParam(Str(name).Get(), Str(value.c_str()).Get()), S_OK);
  }

  static DATE Submit(IEMIClientX* control, const wchar_t* text) {
    TBStr to = Str(L"0612345678"), from = Str(L""), msg = Str(text);
    return control->Submit(to.Get(), from.Get(), msg.Get(), VARIANT_FALSE, 255, 0, 1, 0, 0);
  }

  // One round: the control opens a session, traffic flows, and the host lets go where the round says.
  void RunRound(TLetGo where, unsigned seed) {
    SCOPED_TRACE(Name(where));
    const auto start = Clock::now();
    Feeding = where != TLetGo::KeepaliveTick;
    std::shared_ptr<TRound> round = NewRound(where, seed);
    if (!round) return;
    TComPtr<IEMIClientX> control = round->Held();
    Configure(control.Get(), where == TLetGo::KeepaliveTick);
    HRESULT hr = control->put_Active(VARIANT_TRUE);
    EXPECT_EQ(hr, S_OK) << Hex(hr);
    control.Reset();  // from here on only the round's references hold it

    switch (where) {
      case TLetGo::DuringSubmit:
        round->Armed = true;
        if (auto c = round->Held()) {
          IEMIClientX* raw = c.Get();
          c.Reset();
          Submit(raw, L"let go of me during this call");  // the round's reference goes inside
        }
        break;
      case TLetGo::DuringReconnect:
        Sim->AbortConnections();
        round->Armed = true;
        if (auto c = round->Held()) {
          IEMIClientX* raw = c.Get();
          c.Reset();
          Submit(raw, L"rebuild the link");
        }
        break;
      case TLetGo::FromTheLoop:
        if (auto c = round->Held()) Submit(c.Get(), L"one message");
        Pump(100 + round->Roll(300));
        round->Release();
        break;
      default:
        round->Armed = true;
        if (where != TLetGo::KeepaliveTick) {
          if (auto c = round->Held()) Submit(c.Get(), L"traffic");
        }
        break;
    }
    EXPECT_TRUE(PumpUntil([&] { return round->LetGo.load(); }, 15000)) << "no chance to let go";
    if (!round->LetGo) round->Release();
    Feeding = true;
    std::printf("round: let go %s, %d events, %d replies, %lld ms\n", Name(where), round->Events.load(),
                round->Replies.load(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    std::fflush(stdout);
  }

  std::unique_ptr<TSmscSimulator> Sim;
  std::thread Feeder;
  std::atomic<bool> FeederRun{false}, Feeding{true};
};

// First: no control may have lived on this process's main thread yet (a thread that hosted one keeps
// the library until it ends), so the control here lives on a thread of its own. This thread holds a
// reference of its own to the library meanwhile: a library unloaded by the ending thread itself, in
// its thread-exit clean-up, is not what is tested here.
TEST_F(Torture, LibraryStaysWhileAControlLivesAndGoesAfter) {
  ASSERT_EQ(LoadedLibrary(), nullptr);
  HMODULE own = LoadLibraryW(OcxPath().c_str());
  ASSERT_NE(own, nullptr);
  std::string failures;
  std::thread host([&] {
    auto fail = [&](const std::string& what) { failures += what + "\n"; };
    if (FAILED(OleInitialize(nullptr))) return fail("OleInitialize");
    {
      TComPtr<IEMIClientX> control;
      HRESULT hr = CoCreateInstance(CLSID_EMIClientX, nullptr, CLSCTX_INPROC_SERVER, IID_IEMIClientX, control.PutVoid());
      if (FAILED(hr)) return fail("CoCreateInstance " + Hex(hr));
      if (LibraryCanUnloadNow() != S_FALSE) fail("DllCanUnloadNow says yes while a control lives");
      // The COM runtime's sweep asks the library and keeps it.
      CoFreeUnusedLibrariesEx(0, 0);
      if (control->IsBusy() != VARIANT_FALSE) fail("the control does not answer");
      control.Reset();
      PumpUntil([] { return LibraryCanUnloadNow() == S_OK; }, 5000);
      if (LibraryCanUnloadNow() != S_OK) fail("DllCanUnloadNow says no after the last object went");
      CoFreeUnusedLibrariesEx(0, 0);
    }
    OleUninitialize();
  });
  host.join();
  EXPECT_EQ(failures, "");
  // Nothing else holds the library: once this thread lets go too, it is unloaded.
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
  FreeLibrary(own);
  EXPECT_EQ(LoadedLibrary(), nullptr) << "the library stayed loaded";
}

TEST_F(Torture, HostThatLetsGoAnywhereLeavesNothingBehind) {
  unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  if (const char* text = std::getenv("TAVREL_TORTURE_SEED")) seed = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  std::printf("torture seed %u\n", seed);
  std::mt19937 rng(seed);
  StartFeeder();
  const auto budget = Clock::now() + std::chrono::seconds(35);

  // Every way of letting go twice, in a random order, within the time budget.
  std::vector<TLetGo> plan;
  for (int i = 0; i < static_cast<int>(TLetGo::Count); ++i) plan.insert(plan.end(), 2, static_cast<TLetGo>(i));
  std::shuffle(plan.begin(), plan.end(), rng);
  int rounds = 0;
  for (TLetGo where : plan) {
    if (Clock::now() >= budget) break;
    RunRound(where, rng());
    ++rounds;
  }
  std::printf("%d rounds of %zu within the budget\n", rounds, plan.size());

  // Created and freed in a loop: some never opened, some freed while their session opens traffic.
  for (int i = 0; i < 12 && Clock::now() < budget + std::chrono::seconds(10); ++i) {
    std::shared_ptr<TRound> round = NewRound(TLetGo::FromTheLoop, rng());
    if (!round) break;
    if (i % 2 == 1) {
      TComPtr<IEMIClientX> control = round->Held();
      Configure(control.Get(), true);
      control->put_Active(VARIANT_TRUE);
    }
    round->Release();
    Pump(rng() % 30);
  }
  StopFeeder();

  // Nothing stays: every control, item and view is gone once this thread has run its loop.
  EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000))
      << "DllCanUnloadNow " << Hex(LibraryCanUnloadNow()) << ", connections " << Sim->ConnectionCount();
}

} // namespace
} // namespace tavrel::test
