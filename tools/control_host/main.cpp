// tavrel-host: a C++ program that hosts the ActiveX control Tavrel.EMIClientX the way an application
// does, through COM only, by the host-side proxy (control/emi_client_x_proxy.h): the proxy creates the
// registered control, sites it and connects its event sink; this program fills the control's parameters
// from a file, opens the session, submits one message asking for a delivery notification and then runs
// the Win32 message loop (the control delivers OnRxCommand through it) until the SMSC's notification
// (53) and a message of the SMSC's own (52) have come in.
//
//   tavrel-host --config FILE --to NUMBER [--text TEXT] [--wait SECONDS]
//
// FILE holds NAME=VALUE lines: IP, PORT, USER, PASSWORD and any other parameter of the control. The
// password is never taken from the command line. Exit status 0 when the submission, the notification
// and the delivery all happened; 1 when one did not; 2 for a usage mistake.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tavrel_TLB.h"
#include "emi/text/visible_text.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"
#include "hosting/container/application_error.h"
#include "tools/control_host/console_text.h"
#include "tools/control_host/event_sink.h"
#include "tools/control_host/param_file.h"

namespace {

using tavrel::TBStr;
using tavrel::TComPtr;
using namespace tavrel::host;

struct TArgs {
  std::wstring ConfigFile, To, Text = L"Hello from a Tavrel host";
  DWORD WaitMs = 60000;
};

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

DWORD Seconds(const std::wstring& text) {
  wchar_t* end = nullptr;
  const unsigned long seconds = std::wcstoul(text.c_str(), &end, 10);
  if (text.empty() || *end || seconds == 0 || seconds > 3600) throw TUsageError("--wait takes 1 to 3600 seconds");
  return static_cast<DWORD>(seconds);
}

TArgs ParseArgs(int argc, wchar_t** argv) {
  TArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring name = argv[i];
    if (i + 1 >= argc) throw TUsageError(Utf8(name) + " needs a value");
    const std::wstring value = argv[++i];
    if (name == L"--config") args.ConfigFile = value;
    else if (name == L"--to") args.To = value;
    else if (name == L"--text") args.Text = value;
    else if (name == L"--wait") args.WaitMs = Seconds(value) * 1000;
    else throw TUsageError("unknown option " + Utf8(name));
  }
  if (args.ConfigFile.empty() || args.To.empty()) throw TUsageError("--config and --to are required");
  return args;
}

void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw std::runtime_error(what + " failed: " + FailureText(hr));
}

TBStr Str(const std::wstring& text) { return TBStr(SysAllocString(text.c_str())); }

// COM in a single-threaded apartment, with the OLE services a control container offers, for the
// lifetime of the object. The control's events reach this thread through its message loop.
class TOleApartment {
public:
  TOleApartment() { Check(OleInitialize(nullptr), "OleInitialize"); }
  ~TOleApartment() { OleUninitialize(); }
  TOleApartment(const TOleApartment&) = delete;
  TOleApartment& operator=(const TOleApartment&) = delete;
};

// Runs this thread's message loop until done() holds or timeoutMs has passed; returns done(). The
// control's hand-off of received commands and its timer arrive as messages to a window it made on this thread.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string LastError(IEMIClientX* control) {
  TBStr text;
  return SUCCEEDED(control->get_LastErrorStr(text.Put())) ? Utf8(text.Get()) : "(no reason given)";
}

const char* ChannelName(std::uint8_t channel) {
  switch (channel) {
    case 1: return "sent    ";
    case 2: return "received";
    case 3: return "error   ";
    default: return "?       ";
  }
}

// The session itself: parameters, open, submit, then the message loop until both events came in.
// True when all of it happened.
bool RunSession(TEMIClientX& proxy, TEventSink& sink, const TArgs& args, const std::vector<TParam>& params) {
  // The first use completes the control: sited, its sinks connected, the ambient properties announced.
  IEMIClientX* control = proxy.DefaultInterface();
  for (const auto& [name, value] : params)
    Check(control->SetParam(Str(name).Get(), Str(value).Get()), "SetParam " + Utf8(name));

  proxy.SetActive(true);
  TBStr user, ip, port;
  control->GetParam(Str(L"USER").Get(), user.Put());
  control->GetParam(Str(L"IP").Get(), ip.Put());
  control->GetParam(Str(L"PORT").Get(), port.Put());
  Print("session open with " + Utf8(ip.Get()) + ":" + Utf8(port.Get()) + " as " + Utf8(user.Get()));

  // NT 1 asks for a delivery notification (the control sets NRq when NT is not 0); MCLs 255: no
  // message class; no originator (the login's), PID, reply path or validity. While Submit waits for
  // the SMSC's answer the control may already fire OnRxCommand for frames that came meanwhile.
  Print("submitting to " + Utf8(args.To) + " with a delivery notification requested");
  const DATE stamp = proxy.Submit(args.To, L"", args.Text, VARIANT_FALSE, 255, 0, 1, 0, 0);
  if (stamp == 0) {
    Print("submission failed: " + LastError(control));
    return false;
  }
  Print("submitted; SMSC time stamp " + DateText(stamp));

  if (PumpMessagesUntil([&] { return sink.NotificationReceived() && sink.DeliveryReceived(); }, args.WaitMs))
    return true;
  Print(std::string("timed out waiting for") + (sink.NotificationReceived() ? "" : " the notification (53)") +
        (sink.DeliveryReceived() ? "" : " the SMSC's message (52)"));
  return false;
}

int Run(const TArgs& args) {
  const auto params = ReadParamFile(args.ConfigFile);
  TOleApartment apartment;
  // An error escaping one of the sink's handlers is printed; it never goes back to the control.
  SetApplicationErrorHandler([](const std::string& message) { std::fprintf(stderr, "tavrel-host: %s\n", message.c_str()); });

  TEventSink sink;  // outlives the proxy, whose handler slots point at it
  std::unique_ptr<TEMIClientX> proxy;
  try {
    proxy = std::make_unique<TEMIClientX>();  // Tavrel.ocx must have been registered (regsvr32 Tavrel.ocx)
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("creating Tavrel.EMIClientX (is Tavrel.ocx registered?): ") + e.what());
  }
  Print("created Tavrel.EMIClientX");
  sink.Attach(*proxy);
  bool ok = false;
  try {
    ok = RunSession(*proxy, sink, args, params);
  } catch (const std::exception& e) {
    Print(e.what());
  }
  try {
    if (proxy->Completed()) proxy->SetActive(false);
  } catch (const std::exception& e) {
    Print(e.what());
  }
  proxy.reset();  // disconnects the sink, closes and releases the control
  Print("session closed");

  Print("--- the control's log (OnLog)");
  for (const auto& line : sink.Log()) Print(std::string(ChannelName(line.Channel)) + " " + tavrel::VisibleText(line.Text));
  return ok ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  TArgs args;
  try {
    args = ParseArgs(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "tavrel-host: %s\nusage: tavrel-host --config FILE --to NUMBER [--text TEXT] [--wait SECONDS]\n",
                 e.what());
    return 2;
  }
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrel-host: %s\n", e.what());
    return 1;
  }
}
