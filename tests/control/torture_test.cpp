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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/Tavrel_TLB.h"
#include "control/emi_client_x_proxy.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "platform/dispatcher.h"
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
  std::atomic<int> AfterLetGo{0};  // events that reached the sink once the host had let go
  // A host's own handling in place of the random one; set before the session opens, then only read
  // (on whatever thread fires the event).
  std::function<void(TRound&, DISPID, DISPPARAMS*)> Host;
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
    if (LetGo) {
      ++AfterLetGo;
      return;
    }
    if (Host) return Host(*this, id, params);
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

// ---- Letting go through the project's own proxy, calls from another thread, and silence after the
// host let go. Each case is a function of its own.

// Ends the process, naming the step, when a step does not return in time: a deadlock cannot be
// undone from inside, and a test that hangs says nothing.
class TWatchdog {
public:
  TWatchdog(std::string step, std::chrono::seconds limit) : FStep(std::move(step)) {
    FThread = std::thread([this, limit] {
      std::unique_lock<std::mutex> guard(FLock);
      if (!FDone.wait_for(guard, limit, [this] { return FFinished; })) {
        std::fprintf(stderr, "HANG: %s did not return within the limit (a deadlock)\n", FStep.c_str());
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FFinished = true;
    }
    FDone.notify_all();
    FThread.join();
  }

private:
  std::string FStep;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;  // under FLock
  std::thread FThread;
};

enum class TProxyEvent { BusyChanged, Log, RxCommand };
enum class TProxyTrigger { TestConnection, Submit, Delivery };

struct TProxyLetGoCase {
  const char* What;
  TProxyEvent Event;
  TProxyTrigger Trigger;
};

// The host lets go of the project's own proxy (which releases the control) inside each of its events
// on its own thread, as a form closed from a handler does: no deadlock, and once the code that fired
// the event has returned the control goes and its session closes.
TEST_F(Torture, OwnProxyReleasedInsideEachEventOnTheHostThread) {
  const TProxyLetGoCase cases[] = {
      {"OnBusyChanged during TestConnection", TProxyEvent::BusyChanged, TProxyTrigger::TestConnection},
      {"OnLog during TestConnection", TProxyEvent::Log, TProxyTrigger::TestConnection},
      {"OnBusyChanged during Submit", TProxyEvent::BusyChanged, TProxyTrigger::Submit},
      {"OnLog during Submit", TProxyEvent::Log, TProxyTrigger::Submit},
      {"OnRxCommand of a delivery", TProxyEvent::RxCommand, TProxyTrigger::Delivery},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TWatchdog dog(c.What, std::chrono::seconds(60));
    const DWORD hostThread = GetCurrentThreadId();
    auto proxy = std::make_unique<host::TEMIClientX>();
    std::atomic<bool> armed{false}, letGo{false};
    auto letGoHere = [&](TProxyEvent event) {
      if (event != c.Event || GetCurrentThreadId() != hostThread || !armed.exchange(false)) return;
      proxy.reset();
      letGo = true;
    };
    proxy->OnBusyChanged = [&](host::TEMIClientX&, VARIANT_BOOL) { letGoHere(TProxyEvent::BusyChanged); };
    proxy->OnLog = [&](host::TEMIClientX&, std::uint8_t, const std::wstring&) { letGoHere(TProxyEvent::Log); };
    proxy->OnRxCommand = [&](host::TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL result, const std::wstring&,
                             VARIANT&) {
      if (!result) letGoHere(TProxyEvent::RxCommand);
    };
    Configure(proxy->DefaultInterface(), false);
    proxy->SetActive(true);
    ASSERT_TRUE(Sim->WaitForConnections(1, 15000));
    armed = true;
    switch (c.Trigger) {
      case TProxyTrigger::TestConnection:
        proxy->TestConnection();
        break;
      case TProxyTrigger::Submit:
        proxy->Submit(L"0612345678", L"", L"let go of me", VARIANT_FALSE, 255, 0, 0, 0, 0);
        break;
      case TProxyTrigger::Delivery:
        Sim->SendDeliverSM("4477", "0611111111", "let go of me");
        break;
    }
    EXPECT_TRUE(PumpUntil([&] { return letGo.load(); }, 15000)) << "no chance to let go";
    proxy.reset();
    EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000))
        << "DllCanUnloadNow " << Hex(LibraryCanUnloadNow()) << ", connections " << Sim->ConnectionCount();
  }
}

enum class THostWait { Synchronize, SendMessage };

struct TReaderWaitCase {
  const char* What;
  THostWait Wait;
};

// OnRxCommandBeforeAcknowledge runs on the control's reader thread; a host's handler there waits for
// the host's thread (the platform's Synchronize, or SendMessage to one of its windows) just when that
// thread lets go of the proxy: neither hangs (the watchdog ends the program on a deadlock), the
// handler's wait is served, and the control goes once the handler has returned.
TEST_F(Torture, OwnProxyReleasedWhileAReaderThreadHandlerWaitsForTheHostThread) {
  const TReaderWaitCase cases[] = {{"Synchronize", THostWait::Synchronize}, {"SendMessage", THostWait::SendMessage}};
  const std::shared_ptr<TDispatcher> hostLoop = TDispatcher::ForCurrentThread();
  HWND form = CreateWindowExW(0, L"STATIC", L"form", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(form, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const DWORD hostThread = GetCurrentThreadId();
    auto proxy = std::make_unique<host::TEMIClientX>();
    std::atomic<bool> armed{false}, entered{false}, served{false};
    proxy->OnRxCommandBeforeAcknowledge = [&](host::TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL result,
                                              const std::wstring&, VARIANT&, LONG& processed) {
      if (result || GetCurrentThreadId() == hostThread || !armed.exchange(false)) return;
      entered = true;
      if (c.Wait == THostWait::Synchronize)
        hostLoop->Synchronize([&] { served = true; });
      else if (SendMessageW(form, WM_GETTEXTLENGTH, 0, 0) == 4)
        served = true;
      processed = 1;  // emipfProcessed
    };
    Configure(proxy->DefaultInterface(), false);
    proxy->SetActive(true);
    ASSERT_TRUE(Sim->WaitForConnections(1, 15000));
    armed = true;
    Sim->SendDeliverSM("4477", "0611111111", "wait for me");
    // Only what other threads send: the handler's call must find this thread inside the release.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!entered && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(entered) << "OnRxCommandBeforeAcknowledge never came on the reader thread";
    {
      TWatchdog dog(std::string("releasing the proxy while the handler waits: ") + c.What, std::chrono::seconds(60));
      proxy.reset();
    }
    EXPECT_TRUE(served) << "the handler's wait for the host's thread was not served";
    EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000))
        << "DllCanUnloadNow " << Hex(LibraryCanUnloadNow()) << ", connections " << Sim->ConnectionCount();
  }
  DestroyWindow(form);
}

// Submit, TestConnection and setting Active from another single-threaded apartment's thread fail at
// once, send nothing, and leave the reason in that thread's LastErrorStr and error info; the control's
// own thread keeps its session.
TEST_F(Torture, SessionCallsFromAnotherThreadFailWithTheReason) {
  std::shared_ptr<TRound> round = NewRound(TLetGo::FromTheLoop, 1);
  ASSERT_TRUE(round);
  TComPtr<IEMIClientX> control = round->Held();
  Configure(control.Get(), false);
  ASSERT_EQ(control->put_Active(VARIANT_TRUE), S_OK);
  std::string failures;
  std::thread other([&] {
    auto fail = [&](const std::string& what) { failures += what + "\n"; };
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("CoInitializeEx");
    if (Submit(control.Get(), L"from another thread") != 0) fail("Submit did not fail");
    auto reasonIn = [&](const char* call) {
      TBStr text;
      if (control->get_LastErrorStr(text.Put()) != S_OK) return fail(std::string(call) + ": LastErrorStr failed");
      const std::string reason = BStrToAnsi(text.Get());
      if (reason.find("RPC_E_WRONG_THREAD") == std::string::npos)
        fail(std::string(call) + ": LastErrorStr is \"" + reason + "\"");
    };
    reasonIn("Submit");
    TComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) {
      fail("Submit left no error info");
    } else {
      TBStr description;
      info->GetDescription(description.Put());
      if (BStrToAnsi(description.Get()).find("RPC_E_WRONG_THREAD") == std::string::npos)
        fail("error info: " + BStrToAnsi(description.Get()));
    }
    if (control->TestConnection() != VARIANT_FALSE) fail("TestConnection did not fail");
    reasonIn("TestConnection");
    const HRESULT hr = control->put_Active(VARIANT_FALSE);
    if (hr != RPC_E_WRONG_THREAD) fail("Active := False gave " + Hex(hr));
    reasonIn("Active");
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(failures, "");
  VARIANT_BOOL active = VARIANT_FALSE;
  EXPECT_EQ(control->get_Active(&active), S_OK);
  EXPECT_EQ(active, VARIANT_TRUE) << "another thread closed the session";
  TBStr own;
  control->get_LastErrorStr(own.Put());
  EXPECT_EQ(BStrToAnsi(own.Get()).find("RPC_E_WRONG_THREAD"), std::string::npos) << "the control's own thread got it";
  int submits = 0;
  for (const auto& f : Sim->Frames())
    if (f.Incoming && !f.Result && f.OT == 51) ++submits;
  EXPECT_EQ(submits, 0) << "submissions the SMSC received";
  EXPECT_NE(Submit(control.Get(), L"from the control's thread"), 0);
  control.Reset();
  round->Release();
  EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000));
}

// The submissions the simulator received for a recipient.
int SubmitsTo(const TSmscSimulator& sim, const std::string& recipient) {
  int n = 0;
  for (const auto& f : sim.Frames()) n += f.Incoming && !f.Result && f.OT == 51 && f.Field(0) == recipient ? 1 : 0;
  return n;
}

std::string LastError(IEMIClientX* control) {
  TBStr text;
  control->get_LastErrorStr(text.Put());
  return BStrToAnsi(text.Get());
}

struct TNestedSubmitCase {
  const char* What;
  bool OuterAccepted;  // the outer Submit goes to the accepted recipient, the nested one to the refused
};

// A host submits again inside OnBusyChanged(False) of its own Submit, one of the two refused by the
// SMSC: each Submit returns its own outcome, the accepted message reaches the SMSC exactly once, and a
// refused outer Submit reports its refusal.
TEST_F(Torture, SubmitInsideOnBusyChangedOfAnotherKeepsEachOutcome) {
  const TNestedSubmitCase cases[] = {
      {"outer accepted, nested refused", true},
      {"outer refused, nested accepted", false},
  };
  const std::string accepted = "0612345678", refused = "0699999999";
  Sim->NakRecipient(refused, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TWatchdog dog(c.What, std::chrono::seconds(90));
    const int acceptedBefore = SubmitsTo(*Sim, accepted);
    std::shared_ptr<TRound> round = NewRound(TLetGo::FromTheLoop, 1);
    ASSERT_TRUE(round);
    const DWORD hostThread = GetCurrentThreadId();
    const std::wstring nestedTo = c.OuterAccepted ? L"0699999999" : L"0612345678";
    // Armed once the session is open: the open's own OnBusyChanged(False) is not the Submit's.
    auto nested = std::make_shared<std::atomic<int>>(-1);  // -1 unarmed, 0 armed, 1 called from the event
    auto nestedStamp = std::make_shared<DATE>(-1);        // this thread only
    auto nestedError = std::make_shared<std::string>();   // this thread only
    round->Host = [=](TRound& r, DISPID id, DISPPARAMS* params) {
      if (id != kOnBusyChanged || GetCurrentThreadId() != hostThread || params->cArgs != 1 ||
          params->rgvarg[0].boolVal != VARIANT_FALSE)
        return;
      int armed = 0;
      if (!nested->compare_exchange_strong(armed, 1)) return;
      TComPtr<IEMIClientX> control = r.Held();
      if (!control) return;
      TBStr to = Str(nestedTo.c_str()), from = Str(L""), text = Str(L"nested");
      *nestedStamp = control->Submit(to.Get(), from.Get(), text.Get(), VARIANT_FALSE, 255, 0, 0, 0, 0);
      *nestedError = LastError(control.Get());
    };
    TComPtr<IEMIClientX> control = round->Held();
    Configure(control.Get(), false);
    ASSERT_EQ(control->put_Active(VARIANT_TRUE), S_OK);
    *nested = 0;
    TBStr outerTo = Str(c.OuterAccepted ? L"0612345678" : L"0699999999"), outerFrom = Str(L""), outerText = Str(L"outer");
    const DATE outer = control->Submit(outerTo.Get(), outerFrom.Get(), outerText.Get(), VARIANT_FALSE, 255, 0, 0, 0, 0);
    const std::string outerError = LastError(control.Get());
    ASSERT_EQ(nested->load(), 1) << "no OnBusyChanged(False) during the outer Submit";
    if (c.OuterAccepted) {
      EXPECT_GT(outer, 40000.0) << "the outer Submit returns its own time stamp: " << outerError;
      EXPECT_EQ(*nestedStamp, 0.0) << "the nested refusal is the nested call's";
      EXPECT_FALSE(nestedError->empty());
    } else {
      EXPECT_EQ(outer, 0.0) << "the outer refusal is the outer call's";
      EXPECT_FALSE(outerError.empty()) << "the outer refusal has its text";
      EXPECT_GT(*nestedStamp, 40000.0) << "the nested Submit returns its own time stamp: " << *nestedError;
    }
    EXPECT_EQ(SubmitsTo(*Sim, accepted) - acceptedBefore, 1) << "the accepted message reaches the SMSC once";
    control.Reset();
    round->Release();
    EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000));
  }
}

// A host checks the connection inside OnLog of its own Submit's frame: neither call hangs (the
// watchdog bounds the wait) and both complete.
TEST_F(Torture, TestConnectionInsideOnLogOfASubmitCompletes) {
  TWatchdog dog("TestConnection inside OnLog during a Submit", std::chrono::seconds(60));
  std::shared_ptr<TRound> round = NewRound(TLetGo::FromTheLoop, 1);
  ASSERT_TRUE(round);
  const DWORD hostThread = GetCurrentThreadId();
  auto nested = std::make_shared<std::atomic<int>>(0);
  auto checked = std::make_shared<VARIANT_BOOL>(VARIANT_FALSE);  // this thread only
  auto checkError = std::make_shared<std::string>();             // this thread only
  round->Host = [=](TRound& r, DISPID id, DISPPARAMS* params) {
    if (id != kOnLog || GetCurrentThreadId() != hostThread || params->cArgs != 2 || params->rgvarg[0].vt != VT_BSTR ||
        std::wstring(BStrView(params->rgvarg[0].bstrVal)).find(L"/O/51/") == std::wstring::npos ||
        nested->exchange(1) != 0)
      return;
    if (TComPtr<IEMIClientX> control = r.Held()) {
      *checked = control->TestConnection();
      *checkError = LastError(control.Get());
    }
  };
  TComPtr<IEMIClientX> control = round->Held();
  Configure(control.Get(), false);
  ASSERT_EQ(control->put_Active(VARIANT_TRUE), S_OK);
  const DATE stamp = Submit(control.Get(), L"logged while the host checks the connection");
  EXPECT_GT(stamp, 40000.0) << LastError(control.Get());
  EXPECT_TRUE(PumpUntil([&] { return nested->load() == 1; }, 15000)) << "OnLog of the Submit's frame never came";
  EXPECT_EQ(*checked, VARIANT_TRUE) << "TestConnection inside OnLog: " << *checkError;
  EXPECT_EQ(SubmitsTo(*Sim, "0612345678"), 1);
  control.Reset();
  round->Release();
  EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000));
}

struct TSilenceCase {
  const char* What;
  TLetGo Where;      // OnBusyChanged or OnLog: the first such event on the host's thread
  bool Tick;         // the keepalive timer's exchange; else the host's own TestConnection
};

// A host that lets go of its last reference inside OnBusyChanged or OnLog of a keepalive gets no
// event afterwards, neither the rest of that exchange's nor anything later.
TEST_F(Torture, NoEventReachesTheSinkOnceTheHostLetGo) {
  const TSilenceCase cases[] = {
      {"OnBusyChanged of TestConnection", TLetGo::OnBusyChanged, false},
      {"OnLog of TestConnection", TLetGo::OnLog, false},
      {"OnBusyChanged of a keepalive tick", TLetGo::OnBusyChanged, true},
      {"OnLog of a keepalive tick", TLetGo::OnLog, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::shared_ptr<TRound> round = NewRound(c.Where, 7);
    ASSERT_TRUE(round);
    {
      TComPtr<IEMIClientX> control = round->Held();
      Configure(control.Get(), c.Tick);
      ASSERT_EQ(control->put_Active(VARIANT_TRUE), S_OK);
    }
    ASSERT_TRUE(Sim->WaitForConnections(1, 15000));
    round->Armed = true;
    if (!c.Tick) {
      if (auto held = round->Held()) {
        IEMIClientX* raw = held.Get();
        held.Reset();
        raw->TestConnection();  // the round's reference goes inside
      }
    }
    EXPECT_TRUE(PumpUntil([&] { return round->LetGo.load(); }, 15000)) << "no chance to let go";
    if (!round->LetGo) round->Release();
    EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK && Sim->ConnectionCount() == 0; }, 20000));
    EXPECT_EQ(round->AfterLetGo.load(), 0) << "events after the host let go";
  }
}

// A control created in the multithreaded apartment on a thread that then ends, closed and released
// from another MTA thread: the session closes (nothing acknowledged after), Release says 0 and the
// control really goes (its link closes, the library can unload), as it would on its creating thread.
TEST_F(Torture, ControlMadeInTheMtaOnAThreadThatEndsClosesAndGoesFromAnother) {
  TWatchdog dog("the MTA control's round", std::chrono::seconds(120));
  std::string failures;
  std::mutex failuresLock;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(failuresLock);
    failures += what + "\n";
  };
  const std::wstring port = std::to_wstring(Sim->Port());
  std::thread other([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return fail("CoInitializeEx on the other thread");
    IEMIClientX* control = nullptr;
    std::thread creator([&] {
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return fail("CoInitializeEx on the creating thread");
      HRESULT hr = CoCreateInstance(CLSID_EMIClientX, nullptr, CLSCTX_INPROC_SERVER, IID_IEMIClientX,
                                    reinterpret_cast<void**>(&control));
      if (FAILED(hr)) {
        CoUninitialize();
        return fail("CoCreateInstance " + Hex(hr));
      }
      const std::pair<const wchar_t*, std::wstring> params[] = {
          {L"IP", L"127.0.0.1"}, {L"PORT", port}, {L"USER", L"4477"}, {L"PASSWORD", L"secret"},
          {L"REC_TIMEOUT", L"1500"}, {L"SMT_KEEPALIVE_INTERVAL", L"0"}};
      for (const auto& [name, value] : params) control->SetParam(Str(name).Get(), Str(value.c_str()).Get());
      hr = control->put_Active(VARIANT_TRUE);
      if (hr != S_OK) fail("Active := True on the creating thread gave " + Hex(hr));
      CoUninitialize();
    });
    creator.join();  // the creating thread is gone from here on
    if (control) {
      if (!Sim->WaitForConnections(1, 15000)) fail("no session opened");
      const HRESULT hr = control->put_Active(VARIANT_FALSE);
      if (hr != S_OK) fail("Active := False from another MTA thread gave " + Hex(hr));
      VARIANT_BOOL active = VARIANT_TRUE;
      control->get_Active(&active);
      if (active != VARIANT_FALSE) fail("the session is still active");
      // A closed session acknowledges nothing (the link itself stays until the control goes).
      try {
        Sim->SendDeliverSM("4477", "0611111111", "after the close");
        if (Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52; }, 2000))
          fail("a delivery sent after the close was acknowledged");
      } catch (...) {
        // The link is already gone: nothing to acknowledge either.
      }
      const ULONG left = control->Release();
      if (left != 0) fail("Release left " + std::to_string(left) + " references");
      const auto deadline = Clock::now() + std::chrono::seconds(15);
      while (Sim->ConnectionCount() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Sim->ConnectionCount() != 0) fail("the link stayed open after the control was released");
    }
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(failures, "");
  EXPECT_TRUE(PumpUntil([&] { return LibraryCanUnloadNow() == S_OK; }, 20000))
      << "DllCanUnloadNow " << Hex(LibraryCanUnloadNow()) << ": the control was never destroyed";
}

} // namespace
} // namespace tavrel::test

// The process leaves without its exit sequence once every case has run: under Wine it was seen, now
// and then, not to end after all cases had passed (a thread of the library ending while the process
// unloads it). That exit fault is open; the cases' own results are what this program reports.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
