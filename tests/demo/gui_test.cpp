// DemoTavrel's real window under wine64 on a virtual display, against the simulator on loopback: each
// test starts the demo with an INI section pointing at the simulator, presses its controls by their
// IDs and reads its log view back. gui_test.sh registers Tavrel.ocx first.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "demo/form_layout.h"
#include "demo/wide_text.h"
#include "tools/demo_driver/demo_window.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::demo {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring path = L"Z:" + Wide(unixPath);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// The window's client area as a 24-bit BMP file, once it has painted what it shows.
void SaveScreenshot(HWND form, const std::string& path) {
  RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  std::this_thread::sleep_for(500ms);  // the X server's side of the paint; no result depends on it
  RECT r;
  GetClientRect(form, &r);
  MapWindowPoints(form, nullptr, reinterpret_cast<POINT*>(&r), 2);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
  GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

class DemoGui : public ::testing::Test {
protected:
  void SetUp() override {
    TSimConfig config;
    config.Users = {{"4477", "abc"}};
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->SetNotifyAlways(true);  // the demo submits without asking for a notification
    Sim->Start();
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    IniPath = std::wstring(temp) + L"tavrel-demo-gui-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    std::ofstream(IniPath.c_str()) << "[GUITEST]\nIP=127.0.0.1\nPort=" << Sim->Port()
                                   << "\nUSER=4477\nPASSWORD=abc\nREC_TIMEOUT=3000\n";
  }

  void TearDown() override {
    if (Window) {
      try {
        Window->Close();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    if (Process.hProcess) {
      if (WaitForSingleObject(Process.hProcess, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the demo did not end";
        TerminateProcess(Process.hProcess, 1);
      }
      CloseHandle(Process.hProcess);
      CloseHandle(Process.hThread);
    }
    Sim->Stop();
    DeleteFileW(IniPath.c_str());
  }

  void Launch(const std::wstring& section) {
    std::wstring command = L"\"" + WindowsPath(TAVREL_DEMO_PATH) + L"\" " + section + L" \"/I:" + IniPath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Process))
        << "cannot start the demo: " << GetLastError();
    Window = TDemoWindow::Find(60s);
  }

  std::vector<std::string> Lines() { return Window->LogLines(); }

  // The client acknowledged a 52 or 53 the simulator sent.
  bool Acknowledged(int ot) {
    return Sim->WaitForFrame([ot](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == ot; }, 30000);
  }

  std::unique_ptr<TSmscSimulator> Sim;
  std::wstring IniPath;
  PROCESS_INFORMATION Process = {};
  std::optional<TDemoWindow> Window;
};

TEST_F(DemoGui, OpenCheckSubmitAndReceive) {
  Launch(L"guitest");
  Window->Click(idButton1);
  Window->Click(idButton3);
  Window->WaitForLogLine("Connection: 255", kWait);
  Window->SetText(idOA, L"");
  Window->Click(idButton4);
  auto lines = Window->WaitForLogLine("> ", kWait);
  // The control's own lines are shown ("log commands" is checked at start), the password masked.
  EXPECT_GT(CountLines(lines, "<STX>"), 0);
  for (const auto& line : lines) EXPECT_EQ(line.find("616263"), std::string::npos) << line;  // "abc" in hex
  lines = Window->WaitForLogLine("! ", kWait);
  bool submitted = false, notified = false;
  for (const auto& line : lines) {
    if (std::regex_match(line, std::regex(R"(> .+\) \+491701234567 "EMI test message")"))) submitted = true;
    if (std::regex_match(line, std::regex(R"(! .+\) \+?491701234567 Status:0 .+)"))) notified = true;
  }
  EXPECT_TRUE(submitted);
  EXPECT_TRUE(notified);
  ASSERT_TRUE(Acknowledged(53));

  Sim->SendDeliverSM("4477", "00491511234567", "Hello GUI");
  lines = Window->WaitForLogLine("< ", kWait);
  ASSERT_TRUE(Acknowledged(52));
  // Shown once: a later line comes after anything the delivery could still add.
  Window->Click(idButton3);
  lines = Window->WaitForLogLine("Connection: 255", kWait, 2);
  EXPECT_EQ(CountLines(lines, "< "), 1);
  EXPECT_EQ(CountLines(lines, "! "), 1);
  for (const auto& line : lines) {
    if (line.rfind("< ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, std::regex(R"(< .+\) \+491511234567 "Hello GUI")"))) << line;
    }
  }
  std::printf("the demo's log view:\n");
  for (const auto& line : lines) std::printf("  %s\n", line.c_str());
  if (const char* shot = std::getenv("TAVREL_DEMO_SCREENSHOT")) SaveScreenshot(Window->Handle(), shot);
}

TEST_F(DemoGui, CheckConnectionIsZeroWhenClosedAndAfterTheLinkDrops) {
  Launch(L"GUITEST");
  Window->Click(idButton3);
  Window->WaitForLogLine("Connection: 0", kWait);
  Window->Click(idButton1);
  Window->Click(idButton3);
  Window->WaitForLogLine("Connection: 255", kWait);
  Sim->AbortConnections();
  Window->Click(idButton3);
  Window->WaitForLogLine("Connection: 0", kWait, 2);
  Window->Click(idButton2);
}

TEST_F(DemoGui, LogCommandsOffHidesOnlyTheControlsLines) {
  Launch(L"GUITEST");
  Window->SetChecked(idCheckBox1, false);
  Window->Click(idButton1);
  Window->Click(idButton3);
  Window->Click(idButton4);
  Window->WaitForLogLine("! ", kWait);
  Sim->SendDeliverSM("4477", "00491511234567", "Quiet");
  const auto lines = Window->WaitForLogLine("< ", kWait);
  EXPECT_EQ(CountLines(lines, "<STX>"), 0);
  EXPECT_EQ(CountLines(lines, "Connection: 255"), 1);
  EXPECT_EQ(CountLines(lines, "> "), 1);
}

TEST_F(DemoGui, ProcessBeforeAckShowsADeliveryOnceBeforeItsAcknowledgement) {
  Launch(L"GUITEST");
  Window->SetChecked(idBeforeAck, true);
  Window->Click(idButton1);
  Sim->SendDeliverSM("4477", "00491511234567", "Early");
  Window->WaitForLogLine("< ", kWait);
  ASSERT_TRUE(Acknowledged(52));
  Window->Click(idButton3);
  const auto lines = Window->WaitForLogLine("Connection: 255", kWait);
  EXPECT_EQ(CountLines(lines, "< "), 1);
  // The delivery's line comes before the control logs its acknowledgement.
  std::size_t shown = lines.size(), acked = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("< ", 0) == 0) shown = i;
    if (lines[i].find("/R/52/A") != std::string::npos) acked = i;
  }
  EXPECT_LT(shown, acked);
}

TEST_F(DemoGui, AMissingSectionLeavesTheParameterListEmpty) {
  Launch(L"NOSUCHSECTION");
  EXPECT_EQ(Window->Text(idMemo1), L"");
}

TEST_F(DemoGui, ControlsSitWhereTheLayoutSaysAndFollowTheirAnchors) {
  Launch(L"GUITEST");
  EXPECT_EQ(Window->Text(idMemo1), L"IP=127.0.0.1\r\nPort=" + std::to_wstring(Sim->Port()) +
                                       L"\r\nUSER=4477\r\nPASSWORD=abc\r\nREC_TIMEOUT=3000");
  const int dpi = ScreenDpi();
  for (const auto& c : FormLayout()) {
    const RECT r = Window->ControlRect(c.Id);
    EXPECT_EQ((TRect{r.left, r.top, r.right - r.left, r.bottom - r.top}), Scale(c.Rect, dpi)) << c.Name;
  }
  RECT outer;
  GetWindowRect(Window->Handle(), &outer);
  SetWindowPos(Window->Handle(), nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 50,
               SWP_NOMOVE | SWP_NOZORDER);
  for (const auto& c : FormLayout()) {
    const RECT r = Window->ControlRect(c.Id);
    TRect expected = Scale(c.Rect, dpi);
    if (c.Anchors & akRight) expected.Width += 100;
    if (c.Anchors & akBottom) expected.Height += 50;
    EXPECT_EQ((TRect{r.left, r.top, r.right - r.left, r.bottom - r.top}), expected) << c.Name << " after a resize";
  }
}

} // namespace
} // namespace tavrel::demo
