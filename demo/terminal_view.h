// What the terminal needs of the window that shows its lines: a read-only multi-line text whose lines,
// selection and scrolling it sets. Called on the user-interface thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavrel::demo {

class TTerminalView {
public:
  virtual ~TTerminalView() = default;

  // The lines shown now (UTF-8), without line breaks.
  virtual std::vector<std::string> Lines() const = 0;
  virtual void SetLines(const std::vector<std::string>& lines) = 0;
  // Suspend and resume repainting around a change of several steps.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // Selection in characters (UTF-16 units) from the start of the text, each line break counting 2.
  virtual std::size_t SelStart() const = 0;
  virtual void SetSelStart(std::size_t position) = 0;
  virtual void SetSelLength(std::size_t length) = 0;
  // Scrolls the caret into view.
  virtual void ScrollCaret() = 0;
};

} // namespace tavrel::demo
