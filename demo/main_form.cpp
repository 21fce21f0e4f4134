/*
 * Runs the demo's window: it builds the child controls from the layout table, turns button clicks
 * into calls on the ActiveX proxy and writes what comes back to the log view. Window messages find
 * the form through the pointer stored in GWLP_USERDATA; WM_COMMAND goes on to OnCommand, which
 * uses FInCommand, FControlBusy and FClosing to let one command run at a time. The proxy's events
 * enter through lambdas set in the constructor, and those with something to show end in
 * FLog1->AddLine. The log view therefore has to exist before the proxy is made and to outlast it.
 */
#include "demo/main_form.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "control/strings_adapter.h"
#include "demo/cmd_line.h"
#include "demo/date_text.h"
#include "demo/item_display.h"
#include "demo/log_lines.h"
#include "demo/shape_window.h"
#include "demo/wide_text.h"
#include "hosting/com/ansi_text.h"
#include "hosting/container/application_error.h"
#include "platform/exceptions.h"

namespace tavrel::demo {

namespace {

constexpr wchar_t kFormClass[] = L"TavrelDemoForm";
constexpr UINT WM_SHOW_ERROR = WM_APP + 1;  // lParam: a std::string* the form's thread deletes
// The buttons that count as commands: they are enabled and disabled together. The check boxes are
// left out, so they keep working while the control is busy.
constexpr TControlId kCommandButtons[] = {idButton1, idButton2, idButton3, idButton4};
constexpr COLORREF kLime = RGB(0, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

LRESULT CALLBACK TForm1WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The static is initialised once, so the class is registered by the first form only. A failure is
// remembered too: later calls throw without trying again.
void RegisterFormClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TForm1WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kFormClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Exception("Cannot register the form's window class");
}

// An EDIT control breaks lines at CR LF. The break goes between lines, not after the last, so the
// memo shows no empty line at its end: "A" and "B" give "A\r\nB", an empty list gives an empty
// text.
std::string MemoText(const TStringList& lines) {
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines.Strings(i);
  }
  return text;
}

} // namespace

TForm1::TForm1(TProjectIni& projectIni, const TStringList& defaultParams)
    : FProjectIni(projectIni), FThreadId(GetCurrentThreadId()) {
  RegisterFormClass();
  RegisterShapeClass();
  HDC screen = GetDC(nullptr);
  FDpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  const TRect outer = kFormRect;
  FHandle = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, kFormCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                            outer.Left, outer.Top, Scale(outer.Width, FDpi), Scale(outer.Height, FDpi), nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!FHandle) throw Exception("Cannot create the form");
  // Messages before this one (creation, the first sizing) need nothing of the form.
  SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  try {
    CreateControls();
    SetWindowTextW(Control(idMemo1), Wide(MemoText(defaultParams)).c_str());

    // FormCreate: this program never rewrites its INI file.
    FProjectIni.SetWriteBack(false);
    FClient = std::make_unique<host::TEMIClientX>();
    FClient->SetLeft(100);
    // The lambdas hold a bare this, so the proxy must be gone before the members they reach;
    // FormDestroy sees to that. Event arguments the demo does not use are dropped here.
    FClient->OnBusyChanged = [this](host::TEMIClientX&, VARIANT_BOOL busy) { ClientBusyChanged(busy); };
    FClient->OnLog = [this](host::TEMIClientX&, std::uint8_t, const std::wstring& buff) { ClientLog(buff); };
    FClient->OnRxCommand = [this](host::TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL, const std::wstring&,
                                  VARIANT& item) { ClientRxCommand(item); };
    FClient->OnRxCommandBeforeAcknowledge = [this](host::TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL result,
                                                   const std::wstring&, VARIANT& item, LONG& processed) {
      ClientRxCommandBeforeAcknowledge(result, item, processed);
    };
    // A section named on the command line replaces the list; a missing section leaves it empty.
    std::string section;
    if (ProgramCmdLine().Get("", clUpperValue, section)) {
      TStringList lines;
      FProjectIni.File().ReadSectionValues(section, lines);
      SetWindowTextW(Control(idMemo1), Wide(MemoText(lines)).c_str());
    }
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the proxy and the window are
    // taken down here before the exception goes on to the caller.
    FormDestroy();
    DestroyWindow(FHandle);
    throw;
  }
}

// After an ordinary close the window is already gone and IsWindow skips it. The font goes last:
// WM_SETFONT lends it to the child controls without giving them ownership.
TForm1::~TForm1() {
  if (FHandle && IsWindow(FHandle)) DestroyWindow(FHandle);
  FormDestroy();
  if (FFont) DeleteObject(FFont);
}

void TForm1::Show(int showCommand) {
  ShowWindow(FHandle, showCommand);
  UpdateWindow(FHandle);
}

// Creates the children with no size and leaves placing them to LayOut. The design client size is
// recorded only when all of them exist; until then it is 0, which keeps WM_SIZE from laying out
// controls that are not there yet.
void TForm1::CreateControls() {
  FFont = CreateFontW(Scale(kFormFontHeight, FDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                      kFormFontName);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const auto& c : FormLayout()) {
    HWND child = nullptr;
    // For a child window the menu argument carries the control's id, by which Control() finds it
    // and WM_COMMAND names it.
    const auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id));
    const DWORD visible = WS_CHILD | WS_VISIBLE;
    switch (c.Kind) {
      case TControlKind::Label:
        child = CreateWindowExW(0, L"STATIC", c.Caption, visible | SS_LEFTNOWORDWRAP, 0, 0, 0, 0, FHandle, menu, instance, nullptr);
        break;
      case TControlKind::Memo:
        child = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", c.Caption,
                                visible | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL |
                                    ES_WANTRETURN,
                                0, 0, 0, 0, FHandle, menu, instance, nullptr);
        // Zero raises the edit control's default limit on typed text to its maximum, so a long
        // parameter list can be typed in.
        SendMessageW(child, EM_SETLIMITTEXT, 0, 0);
        break;
      case TControlKind::Button:
        child = CreateWindowExW(0, L"BUTTON", c.Caption, visible | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, FHandle,
                                menu, instance, nullptr);
        break;
      case TControlKind::CheckBox:
        child = CreateWindowExW(0, L"BUTTON", c.Caption, visible | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 0, 0, FHandle,
                                menu, instance, nullptr);
        break;
      case TControlKind::Edit:
        child = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", c.Caption, visible | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0,
                                0, FHandle, menu, instance, nullptr);
        break;
      case TControlKind::Shape:
        child = CreateShapeWindow(FHandle, c.Id, kLime);
        break;
      case TControlKind::Terminal:
        // The view's window comes first because the terminal is built on it.
        FLogView = std::make_unique<TTerminalEdit>(FHandle, c.Id);
        child = FLogView->Handle();
        FLog1 = std::make_unique<TTerminal>(*FLogView);
        FLog1->SetMaxLines(kLogMaxLines);
        break;
    }
    if (!child) throw Exception(std::string("Cannot create the control ") + c.Name);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  }
  // BM_SETCHECK sends no BN_CLICKED, so OnCommand does not see this change: the initial value of
  // FLogCommands in the class has to agree with the state set here.
  SendMessageW(Control(idCheckBox1), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Control(idMsg), EM_LIMITTEXT, kMsgMaxLength, 0);
  RECT client;
  GetClientRect(FHandle, &client);
  FDesignClientWidth = client.right;
  FDesignClientHeight = client.bottom;
  LayOut();
}

// Every control at its scaled place, moved and stretched as its anchors say.
void TForm1::LayOut() {
  RECT client;
  GetClientRect(FHandle, &client);
  for (const auto& c : FormLayout()) {
    // The client sizes are in real pixels, so the design rectangle is scaled before the anchors
    // are applied to it.
    TRect r = Anchored(Scale(c.Rect, FDpi), c.Anchors, FDesignClientWidth, FDesignClientHeight, client.right,
                       client.bottom);
    // A substituted font may be wider than the one the layout was drawn with: captions stay whole.
    if (c.Kind == TControlKind::Label || c.Kind == TControlKind::CheckBox)
      r.Width = std::max(r.Width, CaptionWidth(Control(c.Id), c.Kind));
    MoveWindow(Control(c.Id), r.Left, r.Top, r.Width, r.Height, TRUE);
  }
}

// DT_CALCRECT measures without drawing, and the "&" of a shortcut is not counted as a character.
// Without a device context the result is 0, and LayOut's max then keeps the width from the layout.
// For a check box with a caption of 100 pixels, a check mark of 15 and an edge of 2, the result is
// 100 + 15 + 4 + 6 + 2 = 127.
int TForm1::CaptionWidth(HWND control, TControlKind kind) const {
  const std::wstring caption = WindowText(control);
  HDC dc = GetDC(control);
  if (!dc) return 0;
  HGDIOBJ old = SelectObject(dc, FFont);
  RECT r = {0, 0, 0, 0};
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOCLIP);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  int width = r.right - r.left;
  // The box and the gap before the caption, plus room for the focus rectangle.
  if (kind == TControlKind::CheckBox) width += GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE) * 2 + 6;
  return width + 2;
}

// Until the constructor has stored the pointer, messages get the default handling; among them is
// WM_NCCREATE, whose default result lets CreateWindowExW go on.
LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return DefWindowProcW(window, message, wParam, lParam);
  return form->HandleMessage(message, wParam, lParam);
}

namespace {
LRESULT CALLBACK TForm1WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return TForm1::WindowProc(window, message, wParam, lParam);
}
} // namespace

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_SIZE:
      // A minimised window has an empty client area, and anchoring to that would squeeze the
      // controls.
      if (FDesignClientWidth > 0 && wParam != SIZE_MINIMIZED) LayOut();
      return 0;
    case WM_CTLCOLORSTATIC: {
      // Labels and check boxes on the form's face; the read-only log view white like an edit.
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool log = reinterpret_cast<HWND>(lParam) == Control(idLog1);
      const int colour = log ? COLOR_WINDOW : COLOR_BTNFACE;
      SetBkColor(dc, GetSysColor(colour));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      // The brush belongs to the system, so nobody has to delete it.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(colour));
    }
    case WM_SHOW_ERROR: {
      // Takes over the string that ShowError released when it posted the message, and frees it
      // even if showing it throws.
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
      ShowError(*text);
      return 0;
    }
    // Not passed on to DefWindowProcW, which would destroy the window at once; FormClose does that
    // itself after the hand-off.
    case WM_CLOSE:
      FormClose();
      return 0;
    // The parent gets this message before its children are destroyed, so the log view's window
    // still exists while the proxy and the terminal go. The quit message then ends the program's
    // message loop.
    case WM_DESTROY:
      FormDestroy();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(FHandle, message, wParam, lParam);
  }
}

void TForm1::ShowError(const std::string& message) {
  std::fprintf(stderr, "DemoTavrel: %s\n", message.c_str());
  std::fflush(stderr);
  if (GetCurrentThreadId() != FThreadId) {
    auto text = std::make_unique<std::string>(message);
    // Ownership passes to the message only if it was posted; otherwise the unique_ptr frees the
    // text, and the line on stderr is all that remains of the error.
    if (PostMessageW(FHandle, WM_SHOW_ERROR, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
    return;
  }
  MessageBoxW(FHandle, Wide(message).c_str(), kFormCaption, MB_OK | MB_ICONERROR);
}

void TForm1::UpdateCommandButtons() {
  const BOOL enable = !FInCommand && !FControlBusy && !FClosing;
  for (TControlId id : kCommandButtons)
    if (HWND button = Control(id)) EnableWindow(button, enable);
}

void TForm1::DiscardQueuedClicks() {
  MSG msg;
  for (TControlId id : kCommandButtons) {
    HWND button = Control(id);
    if (!button) continue;
    // Removing the messages is the whole work, hence the empty bodies. OnCommand calls this before
    // it enables the buttons again, so that no old click is waiting for them.
    while (PeekMessageW(&msg, button, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE | PM_NOYIELD)) {
    }
    while (PeekMessageW(&msg, button, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE | PM_NOYIELD)) {
    }
  }
}

void TForm1::OnCommand(int id, int code) {
  const bool command = code == BN_CLICKED && std::find(std::begin(kCommandButtons), std::end(kCommandButtons), id) !=
                                                 std::end(kCommandButtons);
  if (command) {
    // A click that comes while a command runs (sent by another program during the blocking call, or
    // a nested message loop) is not a second command.
    if (FInCommand || FControlBusy || FClosing) return;
    // Set before the handler runs, because a call into the control may dispatch messages and lead
    // back here.
    FInCommand = true;
    UpdateCommandButtons();
  }
  try {
    switch (id) {
      case idButton1: if (code == BN_CLICKED) Button1Click(); break;
      case idButton2: if (code == BN_CLICKED) Button2Click(); break;
      case idButton3: if (code == BN_CLICKED) Button3Click(); break;
      case idButton4: if (code == BN_CLICKED) Button4Click(); break;
      case idCheckBox1:
        // An automatic check box has already changed its mark when BN_CLICKED arrives, so this
        // reads the new state.
        if (code == BN_CLICKED) FLogCommands = SendMessageW(Control(idCheckBox1), BM_GETCHECK, 0, 0) == BST_CHECKED;
        break;
      case idBeforeAck:
        if (code == BN_CLICKED) FBeforeAck = SendMessageW(Control(idBeforeAck), BM_GETCHECK, 0, 0) == BST_CHECKED;
        break;
      default: break;
    }
  } catch (...) {
    // The application's global error handler shows it; the form stays usable.
    if (command) {
      // The command is ended before the error is shown, because the message box runs its own
      // message loop and returns only when the user closes it.
      DiscardQueuedClicks();
      FInCommand = false;
      UpdateCommandButtons();
    }
    host::HandleApplicationError(std::current_exception());
    return;
  }
  if (command) {
    DiscardQueuedClicks();
    FInCommand = false;
    UpdateCommandButtons();
  }
}

void TForm1::FormClose() {
  // The loop below can dispatch a second WM_CLOSE; it returns here instead of starting the close
  // again.
  if (FClosing) return;
  FClosing = true;
  UpdateCommandButtons();
  if (FClient) {
    try {
      // Acknowledging stops first; what was acknowledged is handed over at the next message-loop pass.
      if (FClient->Active()) FClient->SetActive(false);
    } catch (...) {
      host::HandleApplicationError(std::current_exception());
    }
    // The hand-off is served by this thread's loop. Rounds of the loop, each ended by a marker posted
    // behind what is queued, until one round dispatches nothing else (what a round's messages queue,
    // the next serves); bounded, so that a misbehaving handler cannot keep the window open.
    const DWORD deadline = GetTickCount() + 5000;
    bool quit = false;
    for (int round = 0; round < 10 && !quit; ++round) {
      PostMessageW(FHandle, WM_NULL, 0x54, 0x54);
      bool marker = false, other = false;
      MSG msg;
      // The signed difference stays right when the tick count wraps. Begun at 0xFFFFFF00, the
      // deadline is 0x1288 (4744); at tick 16, after 272 ms, 4744 - 16 = 4728 ms are left. One
      // deadline covers all the rounds together.
      while (!marker && static_cast<LONG>(deadline - GetTickCount()) > 0) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          // Waits for new messages instead of spinning, but at most 50 ms, so that the deadline is
          // looked at again.
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
          continue;
        }
        if (msg.message == WM_QUIT) {
          // Put back for the program's own message loop, which needs it to end.
          PostQuitMessage(static_cast<int>(msg.wParam));
          quit = true;
          break;
        }
        if (msg.hwnd == FHandle && msg.message == WM_NULL && msg.wParam == 0x54 && msg.lParam == 0x54) {
          marker = true;
          continue;
        }
        // Input for the form is not served any more; everything else (the control's hand-off, the
        // log view's update) is.
        if ((msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
            (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST))
          continue;
        other = true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // No marker means that time ran out or a quit came. Otherwise, if round 1 dispatches a
      // hand-off and round 2 meets only its marker, the loop ends after round 2.
      if (!marker || !other) break;
    }
  }
  // The deliveries handed over are in the log view's queue: shown before the window goes.
  if (FLog1) FLog1->Flush();
  DestroyWindow(FHandle);
}

// The proxy goes first (it releases the control, whose last events may still log), then the log view.
void TForm1::FormDestroy() {
  // Resetting an empty pointer does nothing, so WM_DESTROY, the destructor and the constructor's
  // error path can each call this.
  FClient.reset();
  FLog1.reset();
}

void TForm1::Button1Click() {
  TStringList lines;
  lines.SetText(WideToAnsi(WindowText(Control(idMemo1))));
  // The adapter is given the address of a local list, so it is detached on both ways out, before
  // lines goes out of scope. The parameters are set before Active, so that the session opens with
  // them.
  auto adapter = TStringsAdapter::Create(&lines, nullptr);
  try {
    FClient->SetParams(adapter.Get());
    FClient->SetActive(true);
  } catch (...) {
    adapter->Detach();
    throw;
  }
  adapter->Detach();
}

void TForm1::Button2Click() { FClient->SetActive(false); }

void TForm1::Button3Click() { FLog1->AddLine(ConnectionLine(FClient->TestConnection())); }

void TForm1::Button4Click() {
  const std::wstring phone = WindowText(Control(idPhone)), oa = WindowText(Control(idOA)),
                     msg = WindowText(Control(idMsg));
  // The line is added once Submit has returned, since it needs the time stamp; if Submit throws,
  // nothing is logged and OnCommand reports the error.
  const DATE stamp = FClient->Submit(phone, oa, msg, VARIANT_FALSE, 0, 0, 0, 0, 0);
  FLog1->AddLine(SubmitLine(DateTimeText(stamp), Utf8(phone), Utf8(msg)));
}

void TForm1::ClientBusyChanged(VARIANT_BOOL busy) {
  // Kept apart from FInCommand: when the control stops being busy in the middle of a command, the
  // buttons stay disabled until that command has ended.
  FControlBusy = busy != VARIANT_FALSE;
  UpdateCommandButtons();
  SetShapeColour(Control(idShape1), busy ? kRed : kLime);
  // Paint it now, not after the control's call returns; other pending input waits (no re-entry).
  UpdateWindow(Control(idShape1));
}

void TForm1::ClientLog(const std::wstring& buff) {
  if (FLogCommands) FLog1->AddLine(ControlLogLine(Utf8(buff)));
}

void TForm1::ClientRxCommand(VARIANT& item) {
  if (!FBeforeAck) ShowItem(item);
}

void TForm1::ClientRxCommandBeforeAcknowledge(VARIANT_BOOL result, VARIANT& item, LONG& processed) {
  // Returning here leaves processed as the control passed it. Past this point an exception is
  // turned into a status rather than let out into the control.
  if (!FBeforeAck || result) return;
  try {
    ShowItem(item);
    processed = 1;  // emipfProcessed
  } catch (...) {
    processed = 2;  // emipfAborted
  }
}

void TForm1::ShowItem(const VARIANT& item) {
  // An item for which ItemLine gives no text adds nothing to the log.
  if (auto line = ItemLine(item)) FLog1->AddLine(std::move(*line));
}

} // namespace tavrel::demo
