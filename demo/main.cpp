// DemoTavrel: a Windows program for trying the EMIClientX control of Tavrel.ocx by hand. It edits the
// control's parameter list, opens and closes the session, checks the connection, submits a short
// message and shows everything the control reports.
//
//   DemoTavrel [SECTION] [/I:INIFILE]
//
// SECTION names a section of the program's INI file (DemoTavrel.INI beside the program, or INIFILE)
// whose lines replace the parameter list it starts with. The control must be registered
// (regsvr32 Tavrel.ocx).
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "demo/cmd_line.h"
#include "demo/default_params.h"
#include "demo/main_form.h"
#include "demo/project_ini.h"
#include "demo/wide_text.h"
#include "hosting/container/application_error.h"

namespace {

using namespace tavrel::demo;

// The command line as the platform splits it; argument 0 is the program's full path.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  wchar_t path[MAX_PATH * 4] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  args.push_back(Utf8(path));
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(Utf8(argv[i]));
    LocalFree(argv);
  }
  return args;
}

// OLE for the whole run of the program: the control lives in this thread's single-threaded apartment.
class TOleSession {
public:
  TOleSession() : FResult(OleInitialize(nullptr)) {}
  ~TOleSession() {
    if (SUCCEEDED(FResult)) OleUninitialize();
  }
  TOleSession(const TOleSession&) = delete;
  TOleSession& operator=(const TOleSession&) = delete;

private:
  HRESULT FResult;
};

void ShowStartError(const std::string& message) {
  std::fprintf(stderr, "DemoTavrel: %s\n", message.c_str());
  MessageBoxW(nullptr, Wide(message).c_str(), L"EMI ActiveX demo", MB_OK | MB_ICONERROR);
}

int RunMessageLoop(HWND form) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(form, &msg)) continue;  // Tab between the controls, Alt+letter for the buttons
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int showCommand) {
  TOleSession ole;
  SetProgramCmdLine(Arguments());
  // Start-up: the INI file is there for the whole life of the form; written back (unless the form
  // turned that off) after it is gone.
  TProjectIni projectIni(ProgramCmdLine());
  std::unique_ptr<TForm1> form;
  try {
    const std::string programPath = ProgramCmdLine().ProgramPath();
    form = std::make_unique<TForm1>(projectIni, DefaultParamLines(DefaultPassword(DefaultsFileName(programPath))));
  } catch (...) {
    ShowStartError(tavrel::host::ErrorMessage(std::current_exception()));
    return 1;
  }
  TForm1* shown = form.get();
  tavrel::host::SetApplicationErrorHandler([shown](const std::string& message) { shown->ShowError(message); });
  form->Show(showCommand);
  const int status = RunMessageLoop(form->Handle());
  tavrel::host::SetApplicationErrorHandler(nullptr);
  form.reset();
  return status;
}
