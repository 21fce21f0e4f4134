/*
 * Puts the terminal's view on a Win32 EDIT control, with UTF-8 on the caller's side and UTF-16 in
 * the control. Positions pass through unconverted, because the control counts them in the same
 * UTF-16 units as the view interface.
 */
#include "demo/terminal_edit.h"

#include "demo/wide_text.h"
#include "platform/exceptions.h"
#include "platform/string_list.h"

namespace tavrel::demo {

TTerminalEdit::TTerminalEdit(HWND parent, int id)
    : FHandle(CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY |
                                  ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                              0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), nullptr)) {
  if (!FHandle) throw Exception("Cannot create the log view");
  // Zero asks for the control's largest text limit, not for an empty one.
  SendMessageW(FHandle, EM_SETLIMITTEXT, 0, 0);
}

std::vector<std::string> TTerminalEdit::Lines() const {
  TStringList lines;
  lines.SetText(Utf8(WindowText(FHandle)));
  return lines.Lines();
}

void TTerminalEdit::SetLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Breaks go between lines only, two units each: "ab" and "c" make five units, and the last
    // line starts at 4, which is how TTerminal::Flush computes the caret.
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  SetWindowTextW(FHandle, Wide(text).c_str());
}

void TTerminalEdit::BeginUpdate() { SendMessageW(FHandle, WM_SETREDRAW, FALSE, 0); }

void TTerminalEdit::EndUpdate() {
  SendMessageW(FHandle, WM_SETREDRAW, TRUE, 0);
  // Changes made while redrawing was off were not painted, so the whole control is invalidated.
  InvalidateRect(FHandle, nullptr, TRUE);
}

std::size_t TTerminalEdit::SelStart() const {
  DWORD start = 0;
  SendMessageW(FHandle, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  return start;
}

void TTerminalEdit::SetSelStart(std::size_t position) {
  SendMessageW(FHandle, EM_SETSEL, position, static_cast<LPARAM>(position));
}

void TTerminalEdit::SetSelLength(std::size_t length) {
  // EM_SETSEL takes both ends, so the length is added to the current start; 0 leaves a bare caret.
  const std::size_t start = SelStart();
  SendMessageW(FHandle, EM_SETSEL, start, static_cast<LPARAM>(start + length));
}

void TTerminalEdit::ScrollCaret() { SendMessageW(FHandle, EM_SCROLLCARET, 0, 0); }

} // namespace tavrel::demo
