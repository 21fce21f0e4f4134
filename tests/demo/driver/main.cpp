// tavrel-demo-driver: presses the controls of a running DemoTavrel, as a tester would, and reads its
// log view. Runs its commands in order and stops at the first that fails:
//
//   window SECONDS            wait for the demo's window
//   click ID                  press a button (waits for its handler)
//   check ID on|off           set a check box
//   text ID TEXT              set an edit's text
//   wait-line PREFIX SECONDS  wait for a log line beginning with PREFIX
//   print                     print the log view's lines
//   geometry                  print the client area's place on the screen: "window X Y WIDTH HEIGHT"
//   close                     close the demo and wait until its window is gone
//
// IDs are the form's fixed control IDs (1003 Open, 1004 Close, 1005 Check connection, 1014 Submit).
// Exit status 0 when every command succeeded, 1 when one failed, 2 for a usage mistake.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "demo/wide_text.h"
#include "tests/demo/driver/demo_window.h"

namespace {

using namespace tavrel::demo;
using namespace std::chrono;

struct TUsage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int Number(const std::wstring& text) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  if (text.empty() || *end) throw TUsage("not a number: " + Utf8(text));
  return static_cast<int>(value);
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Run(const std::vector<std::wstring>& args) {
  std::optional<TDemoWindow> demo;
  auto need = [&](std::size_t i, std::size_t n) {
    if (i + n >= args.size()) throw TUsage(Utf8(args[i]) + " needs " + std::to_string(n) + " argument(s)");
  };
  auto window = [&]() -> TDemoWindow& {
    if (!demo) demo = TDemoWindow::Find(seconds(60));
    return *demo;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& cmd = args[i];
    if (cmd == L"window") {
      need(i, 1);
      demo = TDemoWindow::Find(seconds(Number(args[++i])));
    } else if (cmd == L"click") {
      need(i, 1);
      window().Click(Number(args[++i]));
    } else if (cmd == L"check") {
      need(i, 2);
      const int id = Number(args[++i]);
      window().SetChecked(id, args[++i] == L"on");
    } else if (cmd == L"text") {
      need(i, 2);
      const int id = Number(args[++i]);
      window().SetText(id, args[++i]);
    } else if (cmd == L"wait-line") {
      need(i, 2);
      const std::string prefix = Utf8(args[++i]);
      window().WaitForLogLine(prefix, seconds(Number(args[++i])));
    } else if (cmd == L"print") {
      for (const auto& line : window().LogLines()) Print(line);
    } else if (cmd == L"geometry") {
      const RECT r = window().ScreenRect();
      Print("window " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
            " " + std::to_string(r.bottom - r.top));
    } else if (cmd == L"close") {
      window().Close();
    } else {
      throw TUsage("unknown command " + Utf8(cmd));
    }
  }
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const TUsage& e) {
    std::fprintf(stderr, "tavrel-demo-driver: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrel-demo-driver: %s\n", e.what());
    return 1;
  }
}
