// The terminal's window: a read-only, multi-line edit control without word wrap and with a vertical
// scroll bar, child of the form (Windows only). Lines are shown separated by CR LF.
#pragma once

#include <windows.h>

#include <memory>

#include "demo/terminal.h"
#include "demo/terminal_view.h"

namespace tavrel::demo {

class TTerminalEdit final : public TTerminalView {
public:
  // On the user-interface thread; the edit is destroyed with its parent.
  TTerminalEdit(HWND parent, int id);
  HWND Handle() const { return FHandle; }

  std::vector<std::string> Lines() const override;
  void SetLines(const std::vector<std::string>& lines) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  std::size_t SelStart() const override;
  void SetSelStart(std::size_t position) override;
  void SetSelLength(std::size_t length) override;
  void ScrollCaret() override;

private:
  HWND FHandle;
};

} // namespace tavrel::demo
