/*
 * Drives the demo's form from outside by sending window messages to its controls and polling for
 * what cannot be waited on directly. Find yields the object holding the form's handle, and the
 * other methods look up their control from that handle on every call. Clicks are synchronous, with
 * a second thread dealing with an error box that would otherwise keep the click from returning.
 * Waits for the form, a log line or the closing compare a steady clock with a deadline and raise
 * EDemoError once it has passed.
 */
#include "tests/demo/driver/demo_window.h"

#include <atomic>
#include <thread>

#include "demo/form_layout.h"
#include "demo/wide_text.h"
#include "platform/string_list.h"

namespace tavrel::demo {

namespace {

constexpr wchar_t kFormClass[] = L"TavrelDemoForm";
constexpr auto kPollStep = std::chrono::milliseconds(50);

std::wstring TextOf(HWND window) {
  // WM_GETTEXT crosses processes for edit and static controls.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) return {};
  // WM_GETTEXT counts the terminator in the buffer size but not in its result: for 5 characters
  // the buffer holds 6 and copied is 5.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 10000,
                      &copied);
  // Cuts off the terminator, and fits the string to what was really copied if the text became
  // shorter between the two messages. A failed second message leaves copied at 0 and gives an
  // empty text.
  text.resize(copied);
  return text;
}

struct TBoxSearch {
  HWND Found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TBoxSearch*>(param);
  wchar_t cls[32] = L"";
  GetClassNameW(window, cls, 32);
  // #32770 is the system's window class for dialogs, message boxes included, so another visible
  // dialog of that thread would match too.
  if (std::wstring(cls) == L"#32770" && IsWindowVisible(window)) {
    search->Found = window;
    return FALSE;
  }
  return TRUE;
}

// A message box of the demo's thread (its error handler's), or null.
HWND ErrorBox(DWORD thread) {
  TBoxSearch search = {nullptr};
  // The return value is no use here, because it is also FALSE when FindBox stops at a match; Found
  // carries the answer.
  EnumThreadWindows(thread, FindBox, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

} // namespace

TDemoWindow TDemoWindow::Find(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so even a zero timeout makes one attempt. A form that exists but
    // is still hidden counts as not there yet.
    if (HWND form = FindWindowW(kFormClass, kFormCaption); form && IsWindowVisible(form)) return TDemoWindow(form);
    if (std::chrono::steady_clock::now() >= deadline) throw EDemoError("the demo's window did not appear");
    std::this_thread::sleep_for(kPollStep);
  }
}

HWND TDemoWindow::Control(int id) const {
  HWND control = GetDlgItem(FForm, id);
  if (!control) throw EDemoError("the demo has no control " + std::to_string(id));
  return control;
}

void TDemoWindow::Click(int id, std::chrono::milliseconds timeout) {
  HWND button = Control(id);
  const DWORD thread = GetWindowThreadProcessId(FForm, nullptr);
  // While the click waits, a watcher reads and closes an error box the demo shows.
  std::atomic<bool> done{false};
  // Not atomic: the watcher alone writes it, and this thread reads it only after join.
  std::string error;
  std::thread watcher([&] {
    while (!done) {
      if (HWND box = ErrorBox(thread)) {
        // The box's text is its static control (ID 0xFFFF).
        error = Utf8(TextOf(GetDlgItem(box, 0xFFFF)));
        // An empty error means no box appeared, so a box without text needs a text of its own.
        if (error.empty()) error = "an error box without text";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        PostMessageW(box, WM_CLOSE, 0, 0);
        return;
      }
      std::this_thread::sleep_for(kPollStep);
    }
  });
  DWORD_PTR result = 0;
  // SMTO_NORMAL keeps waiting while the handler is busy; SMTO_ABORTIFHUNG could give up early on a
  // long handler that processes no messages.
  const LRESULT sent = SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout.count()),
                                           &result);
  // Must come before join on every outcome, a timeout included, or a watcher that saw no box would
  // loop forever.
  done = true;
  watcher.join();
  // Checked ahead of the timeout because the box's text says more about the cause.
  if (!error.empty()) throw EDemoError("the demo reported: " + error);
  if (!sent) throw EDemoError("the click on control " + std::to_string(id) + " did not return in time");
}

bool TDemoWindow::Checked(int id) const {
  DWORD_PTR state = 0;
  SendMessageTimeoutW(Control(id), BM_GETCHECK, 0, 0, SMTO_NORMAL, 10000, &state);
  return state == BST_CHECKED;
}

void TDemoWindow::SetChecked(int id, bool checked) {
  // A click toggles the box, so it is sent only when the state differs. Unlike BM_SETCHECK, it
  // also notifies the form as a user's click would.
  if (Checked(id) != checked) Click(id);
}

void TDemoWindow::SetText(int id, const std::wstring& text) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 10000, &result);
}

std::wstring TDemoWindow::Text(int id) const { return TextOf(Control(id)); }

std::vector<std::string> TDemoWindow::LogLines() const {
  TStringList lines;
  lines.SetText(Utf8(Text(idLog1)));
  return lines.Lines();
}

int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& line : lines)
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

std::vector<std::string> TDemoWindow::WaitForLogLine(const std::string& prefix, std::chrono::milliseconds timeout,
                                                     int count) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto lines = LogLines();
    // Counts over the whole log, lines from before the call included. To wait for a new line when
    // 2 already match, pass a count of 3.
    if (CountLines(lines, prefix) >= count) return lines;
    if (std::chrono::steady_clock::now() >= deadline)
      throw EDemoError("no log line beginning with \"" + prefix + "\" came in time");
    std::this_thread::sleep_for(kPollStep);
  }
}

RECT TDemoWindow::ScreenRect() const {
  RECT r = {};
  GetClientRect(FForm, &r);
  MapWindowPoints(FForm, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT TDemoWindow::ControlRect(int id) const {
  HWND control = Control(id);
  RECT r = {};
  GetWindowRect(control, &r);
  // A null source window means screen coordinates; the RECT is converted as two points, its top
  // left and bottom right corners.
  MapWindowPoints(nullptr, FForm, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void TDemoWindow::Close(std::chrono::milliseconds timeout) {
  PostMessageW(FForm, WM_CLOSE, 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (IsWindow(FForm)) {
    if (std::chrono::steady_clock::now() >= deadline) throw EDemoError("the demo's window did not close");
    std::this_thread::sleep_for(kPollStep);
  }
}

} // namespace tavrel::demo
