// DemoTavrel's real window under wine64 on a virtual display, against the simulator on loopback: each
// test starts the demo with an INI section pointing at the simulator, presses its controls by their
// IDs and reads its log view back. gui_test.sh registers Tavrel.ocx first.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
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
#include "tests/demo/driver/demo_window.h"
#include "tools/smsc_sim/sim_deliver_text.h"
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
    WriteIni("", "");
  }

  // The INI file with the simulator's section, as bytes: what comes before it (a byte order mark) and
  // the USER value as the file holds them.
  void WriteIni(const std::string& before, const std::string& user) {
    std::ofstream(IniPath.c_str(), std::ios::binary | std::ios::trunc)
        << before << "[GUITEST]\nIP=127.0.0.1\nPort=" << Sim->Port() << "\nUSER=" << (user.empty() ? "4477" : user)
        << "\nPASSWORD=abc\nREC_TIMEOUT=3000\n";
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

// A delivery's text with a NUL byte, then two more: all three are shown, the NUL as its picture.
TEST_F(DemoGui, ADeliveryWithANulByteAndTheTwoAfterItAreAllShown) {
  Launch(L"GUITEST");
  Window->Click(idButton1);
  // In the GSM alphabet octet 0 is "@": the NUL character comes as UCS2.
  TTextOptions ucs2;
  ASSERT_TRUE(ParseEncodingChoice("ucs2", ucs2.Encoding));
  for (const auto& data : SimDeliverTextData("4477", "00491511234567", std::string("before\0after", 12), ucs2, ""))
    Sim->SendDeliverData(data);
  Window->WaitForLogLine("< ", kWait);
  Sim->SendDeliverSM("4477", "00491511234567", "second");
  Sim->SendDeliverSM("4477", "00491511234567", "third");
  const auto lines = Window->WaitForLogLine("< ", kWait, 3);
  std::vector<std::string> shown;
  for (const auto& line : lines)
    if (line.rfind("< ", 0) == 0) shown.push_back(line);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[0].find("\"before\xE2\x90\x80" "after\""), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("\"second\""), std::string::npos) << shown[1];
  EXPECT_NE(shown[2].find("\"third\""), std::string::npos) << shown[2];
}

// The INI file as editors save it: with a UTF-8 byte order mark (Notepad, PowerShell) the first
// section is found; in the ANSI code page a non-ASCII value arrives whole.
struct TIniCase {
  const char* What;
  std::string Before, User;
  std::wstring ShownUser;
};

TEST_F(DemoGui, TheIniFileReadsAsEditorsSaveIt) {
  const TIniCase cases[] = {
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF", "J\xC3\xBCrgen", L"J\u00FCrgen"},
      {"ANSI (Windows-1252)", "", "J\xFCrgen", L"J\u00FCrgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteIni(c.Before, c.User);
    Launch(L"GUITEST");
    EXPECT_EQ(Window->Text(idMemo1), L"IP=127.0.0.1\r\nPort=" + std::to_wstring(Sim->Port()) + L"\r\nUSER=" +
                                         c.ShownUser + L"\r\nPASSWORD=abc\r\nREC_TIMEOUT=3000");
    Window->Close();
    Window.reset();
    ASSERT_EQ(WaitForSingleObject(Process.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(Process.hProcess);
    CloseHandle(Process.hThread);
    Process = {};
  }
}

// While a Submit blocks (the SMSC answers late), the command buttons are disabled, and clicks that
// reach them meanwhile send nothing: one click, one message.
TEST_F(DemoGui, CommandButtonsAreDisabledWhileBusyAndExtraClicksSendNothing) {
  Launch(L"GUITEST");
  Window->Click(idButton1);
  for (int id : {idButton1, idButton2, idButton3, idButton4}) EXPECT_TRUE(IsWindowEnabled(Window->Control(id))) << id;
  Sim->SetAnswerDelay(2000);
  auto isSubmit = [](const TSimFrame& f) { return f.Incoming && !f.Result && f.OT == 51; };
  std::thread first([&] { Window->Click(idButton4); });
  ASSERT_TRUE(Sim->WaitForFrame(isSubmit, 30000));
  // The demo's thread is inside the blocking Submit now.
  for (int id : {idButton1, idButton2, idButton3, idButton4})
    EXPECT_FALSE(IsWindowEnabled(Window->Control(id))) << "button " << id << " enabled while busy";
  // Three clicks of the user's, queued while the demo's thread is blocked (mouse input waits in the
  // thread's queue like this until the call returns).
  HWND submit = Window->Control(idButton4);
  for (int i = 0; i < 3; ++i) {
    PostMessageW(submit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(submit, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  first.join();
  Sim->SetAnswerDelay(0);
  Window->WaitForLogLine("> ", kWait);
  // A later command's line comes after anything the extra clicks could still have done.
  Window->Click(idButton3);
  const auto lines = Window->WaitForLogLine("Connection: 255", kWait);
  EXPECT_EQ(CountLines(lines, "> "), 1);
  int submits = 0;
  for (const auto& f : Sim->Frames())
    if (isSubmit(f)) ++submits;
  EXPECT_EQ(submits, 1) << "submissions the SMSC received";
  for (int id : {idButton1, idButton2, idButton3, idButton4}) EXPECT_TRUE(IsWindowEnabled(Window->Control(id))) << id;
}

// Closing the window while deliveries stream in: the session is closed first (nothing is acknowledged
// once the close began), and every delivery acknowledged before is shown before the window goes.
TEST_F(DemoGui, ClosingDuringAStreamOfDeliveriesLosesNoAcknowledgedOne) {
  Launch(L"GUITEST");
  Window->SetChecked(idCheckBox1, false);  // delivery lines only: fewer than the view keeps
  Window->Click(idButton1);
  std::atomic<bool> streaming{true};
  struct TJoin {
    std::atomic<bool>& Streaming;
    std::thread& Thread;
    ~TJoin() {
      Streaming = false;
      if (Thread.joinable()) Thread.join();
    }
  };
  std::thread stream;
  TJoin join{streaming, stream};
  stream = std::thread([&] {
    for (int n = 1; streaming && n <= 60; ++n) {
      try {
        Sim->SendDeliverSM("4477", "00491511234567", "stream " + std::to_string(n));
      } catch (...) {
        // The session has just closed.
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  Window->WaitForLogLine("< ", kWait, 5);
  // The close, as the window's close box asks for it; the log view read as long as the window lasts.
  const HWND form = Window->Handle();
  PostMessageW(form, WM_CLOSE, 0, 0);
  std::vector<std::string> last;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (IsWindow(form) && std::chrono::steady_clock::now() < deadline) {
    try {
      auto lines = Window->LogLines();
      if (IsWindow(form) && !lines.empty()) last = std::move(lines);
    } catch (const EDemoError&) {
      // The window went between the look and the read.
    }
  }
  EXPECT_FALSE(IsWindow(form)) << "the window did not close";
  Window.reset();
  ASSERT_EQ(WaitForSingleObject(Process.hProcess, 30000), WAIT_OBJECT_0);
  streaming = false;
  stream.join();
  EXPECT_EQ(Sim->ConnectionCount(), 0);
  int acknowledged = 0;
  for (const auto& f : Sim->Frames())
    if (f.Incoming && f.Result && f.OT == 52) ++acknowledged;
  std::vector<std::string> shown;
  for (const auto& line : last)
    if (line.rfind("< ", 0) == 0) shown.push_back(line);
  std::printf("%d deliveries acknowledged, %zu shown in the last view read before the window went\n", acknowledged,
              shown.size());
  // The deliveries shown are the first ones sent, each once and in order, with no gap: nothing was
  // lost between them. The last read can miss only the tail that the close's final update shows right
  // before the window goes, so it shows at most what was acknowledged.
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_NE(shown[i].find("\"stream " + std::to_string(i + 1) + "\""), std::string::npos)
        << "line " << i << ": " << shown[i];
  EXPECT_GE(acknowledged, static_cast<int>(shown.size()));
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
  // Labels and check boxes grow to their captions' width in the font the system substituted.
  auto sized = [](const TControlLayout& c) { return c.Kind == TControlKind::Label || c.Kind == TControlKind::CheckBox; };
  auto same = [&](const TControlLayout& c, const TRect& actual, const TRect& expected) {
    if (!sized(c)) return actual == expected;
    return actual.Left == expected.Left && actual.Top == expected.Top && actual.Height == expected.Height &&
           actual.Width >= expected.Width;
  };
  for (const auto& c : FormLayout()) {
    const RECT r = Window->ControlRect(c.Id);
    const TRect actual = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    EXPECT_TRUE(same(c, actual, Scale(c.Rect, dpi))) << c.Name;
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
    const TRect actual = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    EXPECT_TRUE(same(c, actual, expected)) << c.Name << " after a resize";
  }
}

// Every label and check box is wide enough for its caption in the font the form asked for, as this
// system substitutes it ("EMI parameters" once showed as "EMI paramete").
TEST_F(DemoGui, EveryCaptionFitsItsControl) {
  Launch(L"GUITEST");
  const int dpi = ScreenDpi();
  HFONT font = CreateFontW(Scale(kFormFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           kFormFontName);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  for (const auto& c : FormLayout()) {
    if (c.Kind != TControlKind::Label && c.Kind != TControlKind::CheckBox) continue;
    const std::wstring caption = c.Caption;
    RECT text = {0, 0, 0, 0};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_CALCRECT | DT_SINGLELINE);
    int needed = text.right;
    if (c.Kind == TControlKind::CheckBox) needed += GetSystemMetrics(SM_CXMENUCHECK);
    const RECT r = Window->ControlRect(c.Id);
    EXPECT_GE(r.right - r.left, needed) << c.Name << " cuts its caption";
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
}

// The program carries its manifest: common controls 6 and DPI awareness.
TEST(DemoProgram, CarriesAManifestForCommonControls6AndDpiAwareness) {
  HMODULE exe = LoadLibraryExW(WindowsPath(TAVREL_DEMO_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr) << GetLastError();
  HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no RT_MANIFEST resource 1";
  const char* data = static_cast<const char*>(LockResource(LoadResource(exe, found)));
  const std::string manifest(data, SizeofResource(exe, found));
  FreeLibrary(exe);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

} // namespace
} // namespace tavrel::demo
