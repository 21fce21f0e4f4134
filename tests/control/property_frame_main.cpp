// Opens the system's property frame on a registered EMIClientX with the parameter page, as a host's
// "Properties..." command does. A watcher thread finds the page's edit in the frame, prints its text
// and "shown", then waits for a line on stdin (property_frame_test.sh takes its screenshot meanwhile)
// and cancels the frame. Exit code 0 when the frame showed the control's list and closed normally.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <string>
#include <atomic>
#include <thread>

#include "control/Tavrel_TLB.h"
#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"

namespace {

const CLSID kPageClass = {0x2F63699C, 0x21C9, 0x45CB, {0xBB, 0x92, 0x98, 0x24, 0x83, 0x25, 0x14, 0x48}};
const wchar_t kCaption[] = L"EMIClientX";

struct TFound {
  HWND Frame = nullptr;
  HWND Edit = nullptr;
};

BOOL CALLBACK FindEdit(HWND hwnd, LPARAM param) {
  wchar_t cls[32] = {};
  GetClassNameW(hwnd, cls, 32);
  if (_wcsicmp(cls, L"Edit") != 0) return TRUE;
  reinterpret_cast<TFound*>(param)->Edit = hwnd;
  return FALSE;
}

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<TFound*>(param);
  if (!IsWindowVisible(hwnd)) return TRUE;
  EnumChildWindows(hwnd, &FindEdit, param);
  if (!found->Edit) return TRUE;
  found->Frame = hwnd;
  return FALSE;
}

// Runs beside the modal frame: reports the page, then closes the frame when told.
void Watch(DWORD frameThread, bool& shown, const std::atomic<bool>& frameEnded) {
  TFound found;
  for (int i = 0; i < 600 && !found.Frame && !frameEnded; ++i) {
    Sleep(100);
    found = {};
    EnumThreadWindows(frameThread, &FindFrame, reinterpret_cast<LPARAM>(&found));
  }
  if (!found.Frame) {
    std::printf("no frame with an edit appeared\n");
    std::fflush(stdout);
    return;
  }
  Sleep(500);  // let the frame paint before the screenshot
  wchar_t text[512] = {};
  GetWindowTextW(found.Edit, text, 512);
  std::string lines = tavrel::WideToAnsi(text);
  std::printf("page text: %s\n", lines.c_str());
  shown = lines == "IP=127.0.0.1\r\nPORT=3700";
  std::printf("shown\n");
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  PostMessageW(found.Frame, WM_COMMAND, IDCANCEL, 0);
}

} // namespace

int main() {
  if (FAILED(OleInitialize(nullptr))) return 2;
  int status = 1;
  {
    CLSID clsid;
    tavrel::TComPtr<IEMIClientX> control;
    if (FAILED(CLSIDFromProgID(L"Tavrel.EMIClientX", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IEMIClientX, control.PutVoid()))) {
      std::printf("Tavrel.EMIClientX is not registered\n");
      OleUninitialize();
      return 2;
    }
    control->SetParam(tavrel::WideToBStr(L"IP").Get(), tavrel::WideToBStr(L"127.0.0.1").Get());
    control->SetParam(tavrel::WideToBStr(L"PORT").Get(), tavrel::WideToBStr(L"3700").Get());

    bool shown = false;                 // written by the watcher, read after joining it
    std::atomic<bool> frameEnded{false};  // set by this thread when the frame returns
    std::thread watcher(&Watch, GetCurrentThreadId(), std::ref(shown), std::cref(frameEnded));
    IUnknown* objects[] = {control.Get()};
    CLSID pages[] = {kPageClass};
    HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, kCaption, 1, objects, 1, pages, LOCALE_USER_DEFAULT, 0,
                                        nullptr);
    frameEnded = true;
    watcher.join();
    std::printf("OleCreatePropertyFrame: 0x%08lX\n", static_cast<unsigned long>(hr));
    status = hr == S_OK && shown ? 0 : 1;
  }
  OleUninitialize();
  return status;
}
