// TForm1: the demo's one window. A tester edits the control's parameter list, opens and closes the
// session, checks the connection, submits a short message and watches in the log view everything the
// control reports. The window and its controls are built from the layout table (form_layout.h); the
// control is driven through the host-side proxy (control/emi_client_x_proxy.h).
//
// Threads: the window, the buttons' handlers and OnBusyChanged run on the user-interface thread. The
// control may raise OnLog and OnRxCommandBeforeAcknowledge on its receiving thread: those handlers
// touch no window, they read the check boxes' state from atomics the user-interface thread keeps and
// append through the terminal, which any thread may do.
//
// The command buttons are disabled while one of them runs or the control is busy (a blocking Submit,
// a keepalive), and a click that reaches them meanwhile (a message sent by another program, input
// queued during the call) does nothing: one click, one command. Closing the form first closes the
// session (Active := False), lets the deliveries already acknowledged arrive and be shown, and only
// then releases the control.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "demo/form_layout.h"
#include "demo/project_ini.h"
#include "demo/terminal.h"
#include "demo/terminal_edit.h"
#include "control/emi_client_x_proxy.h"
#include "platform/string_list.h"

namespace tavrel::demo {

class TForm1 {
public:
  // Creates the window (FormCreate); raises when the control cannot be created.
  TForm1(TProjectIni& projectIni, const TStringList& defaultParams);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return FHandle; }
  void Show(int showCommand);
  // Shows an error's message in a message box; from another thread it is posted to the form's thread.
  void ShowError(const std::string& message);

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void LayOut();
  void OnCommand(int id, int code);
  void FormDestroy();
  // WM_CLOSE: closes the session, serves the hand-off of what it had acknowledged, shows it, and
  // destroys the window.
  void FormClose();
  // Enables the command buttons unless a command runs or the control is busy.
  void UpdateCommandButtons();
  // Drops the clicks and keys for the command buttons that queued up while a command ran.
  void DiscardQueuedClicks();
  // The width a label or check box needs for its caption in the form's font, in pixels.
  int CaptionWidth(HWND control, TControlKind kind) const;

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ClientBusyChanged(VARIANT_BOOL busy);
  void ClientLog(const std::wstring& buff);
  void ClientRxCommand(VARIANT& item);
  void ClientRxCommandBeforeAcknowledge(VARIANT_BOOL result, VARIANT& item, LONG& processed);
  void ShowItem(const VARIANT& item);

  HWND Control(TControlId id) const { return GetDlgItem(FHandle, id); }

  TProjectIni& FProjectIni;
  HWND FHandle = nullptr;
  DWORD FThreadId;
  HFONT FFont = nullptr;
  int FDpi = 96;
  int FDesignClientWidth = 0, FDesignClientHeight = 0;  // client size when the controls were placed
  std::unique_ptr<TTerminalEdit> FLogView;
  std::unique_ptr<TTerminal> FLog1;
  std::unique_ptr<host::TEMIClientX> FClient;
  std::atomic<bool> FLogCommands{true};  // CheckBox1, kept by the user-interface thread
  std::atomic<bool> FBeforeAck{false};   // BeforeAck, kept by the user-interface thread
  bool FInCommand = false;               // user-interface thread: a button's command runs
  bool FControlBusy = false;             // user-interface thread: the control said it is busy
  bool FClosing = false;                 // user-interface thread: FormClose has begun
};

} // namespace tavrel::demo
