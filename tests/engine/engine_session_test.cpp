// Opening a session: login, keepalive instead of login, and what the log shows of them.
#include "engine_fixture.h"

#include "emi/emi_error.h"
#include "emi/hex.h"

namespace tavrel::test {
namespace {

using SessionTest = EngineFixture;

struct TLoginCase {
  const char* Name;
  std::string Password;
  bool Silent;
  int ExpectedCode;  // 0: the session opens
  const char* ExpectedMessage;
};

TEST_F(SessionTest, LoginAnswersDecideTheOpen) {
  const TLoginCase cases[] = {
      {"ack", "secret", false, 0, ""},
      {"nak", "wrong", false, 7, "07-Authentication failure"},
      {"silence", "secret", true, -1, "Expected server answer is \"ACK\" or \"NAK\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Sim->SetSilent(c.Silent);
    Engine->SetRecTimeout(500);
    const std::size_t from = Sim->FrameCount();
    if (c.ExpectedCode == 0) {
      Login("4477", c.Password);
      EXPECT_TRUE(Engine->Active());
      EXPECT_TRUE(Transport->Active());
      Engine->Close();
    } else {
      try {
        Login("4477", c.Password);
        ADD_FAILURE() << "open did not fail";
      } catch (const EEMIError& e) {
        EXPECT_EQ(e.ErrorCode, c.ExpectedCode);
        EXPECT_EQ(e.Message(), c.ExpectedMessage);
      }
      EXPECT_FALSE(Engine->Active());
    }
    // The session opened the transport, so closing it (or failing) closes the transport again.
    EXPECT_FALSE(Transport->Active());
    // Exactly one login frame: the login makes a single attempt.
    int logins = 0;
    const auto frames = Sim->Frames();
    for (std::size_t i = from; i < frames.size(); ++i)
      if (frames[i].Incoming && frames[i].OT == 60) ++logins;
    EXPECT_EQ(logins, 1);
    Sim->ClearFaults();
  }
}

TEST_F(SessionTest, LoginFrameOnTheWireAndMaskedInTheLog) {
  Login();
  const auto logins = ClientFrames(60);
  ASSERT_EQ(logins.size(), 1u);
  // OAdC, OTON 6, ONPI 5, STYP 1, PWD hex, NPWD, VERS 0100, then five empty fields.
  EXPECT_EQ(logins[0].Text.substr(0, 15), "00/00051/O/60/4");
  EXPECT_EQ(logins[0].Field(0), "4477");
  EXPECT_EQ(logins[0].Field(4), StrToHex("secret"));
  EXPECT_EQ(logins[0].Field(6), "0100");
  EXPECT_EQ(logins[0].Text, "00/00051/O/60/4477/6/5/1/736563726574//0100//////AB");

  bool sawLogin = false;
  for (const auto& line : Logger->Lines()) {
    EXPECT_EQ(line.Text.find("736563726574"), std::string::npos) << line.Text;
    if (line.Channel == LogChannelTx && line.Text.find("/O/60/") != std::string::npos) {
      sawLogin = true;
      EXPECT_EQ(line.Text.rfind("<STX>", 0), 0u) << line.Text;
      EXPECT_NE(line.Text.find("/********/"), std::string::npos) << line.Text;
    }
  }
  EXPECT_TRUE(sawLogin);
}

// Users whose name holds "/" shift every field after OAdC; the password must stay out of the log all
// the same, and the logged line must not tell how long the password is. Whether the SMSC accepts the
// login does not matter here.
TEST_F(SessionTest, PasswordNeverReachesTheLogWhateverTheUser) {
  struct TCase {
    std::string User, Password;
  };
  // (A user holding "/" is refused before anything is written: see BadFieldTest.)
  const TCase cases[] = {
      {"4477", "secret"},
      {"4477", "a/b/c/d/e/f/g/h/i"},
      {"4477", "a much longer password"},
  };
  std::vector<std::string> loginLines;  // the engine's Tx line of each login, in case order
  for (const auto& c : cases) {
    SCOPED_TRACE(c.User + " / " + c.Password);
    const std::size_t linesBefore = Logger->Lines().size();
    try {
      Login(c.User, c.Password);
      Engine->Close();
    } catch (const EEMIError&) {
      // refused: the frame was written and logged all the same
    }
    const auto lines = Logger->Lines();
    std::string loginLine;
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].Text.find(StrToHex(c.Password)), std::string::npos) << lines[i].Text;
      if (lines[i].Channel == LogChannelTx && lines[i].Text.find("/O/60/") != std::string::npos)
        loginLine = lines[i].Text;
    }
    ASSERT_FALSE(loginLine.empty());
    // PWD is the eighth field from the end of the data; it shows masked.
    EXPECT_NE(loginLine.find("/" + c.User + "/6/5/1/********//0100/"), std::string::npos) << loginLine;
    loginLines.push_back(loginLine);
  }
  // Same user, passwords of different lengths: the logged lines are the same, LEN included.
  EXPECT_EQ(loginLines[0], loginLines[2]);
}

TEST_F(SessionTest, StaleHalfFrameFromTheLastSessionDoesNotSpoilTheNextLogin) {
  struct TCase {
    const char* Name;
    int ETXTimeout;  // 0: a command waits for a half frame without limit
  };
  const TCase cases[] = {{"bounded wait", 1000}, {"unbounded wait", 0}};
  std::atomic<std::size_t> chars{0};  // written on the main thread
  Engine->OnRxChar = [&](TComponent*, char) { ++chars; };
  const std::string frame = BuildFrame(52, 5, 0, "4477/555/////////////////3//6869/////////////");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->SetETXTimeout(c.ETXTimeout);
    Login();
    // The link dies in the middle of an SMSC frame.
    const std::size_t before = chars.load();
    Sim->SendRaw(frame.substr(0, 10));
    ASSERT_TRUE(Pump([&] { return chars.load() >= before + 10; }));
    Engine->Close();
    // A fresh session on a new connection: its login answer must not be taken for the rest of the
    // old frame. A watchdog ends a login that waits for the old frame for ever.
    TSimpleEvent openDone;
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
      if (openDone.WaitFor(kWait) == TWaitResult::wrSignaled) return;
      released = true;
      Sim->SendRaw(std::string(1, ETX));
    });
    try {
      Login();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "login failed: " << e.what();
    }
    openDone.SetEvent();
    watchdog.join();
    EXPECT_FALSE(released.load()) << "the login waited for the end of the last session's half frame";
    EXPECT_TRUE(Engine->Active());
    Engine->Close();
  }
}

TEST_F(SessionTest, BytesArrivingWhileTheDeviceOpensDoNotStallTheLogin) {
  // The SMSC speaks as soon as it accepts; the transport's reader sees that before the session has
  // finished taking the device over. Delaying the rest of the open makes the moment certain.
  Transport->AfterOpen = [&](TConnection*) {
    if (!Sim->WaitForConnections(1, kWait)) return;
    Sim->SendRaw("hello");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  Engine->SetRecTimeout(2000);
  EXPECT_NO_THROW(Login());
  EXPECT_TRUE(Engine->Active());
}

std::string SubmitKeepAliveData() {
  // Operation 51 with AdC (0), MT 3 (18) and the text in hexadecimal (20); 33 fields in all.
  std::vector<std::string> fields(33);
  fields[0] = "123";
  fields[18] = "3";
  fields[20] = "6B61";
  return JoinFields(fields);
}

struct TKeepAliveCase {
  const char* Command;  // SMT_KEEPALIVE_CMD; "" leaves it missing
  int ExpectedOT;       // 0: nothing is written
  std::string ExpectedData;
};

// Without USER the engine never logs in: an SMSC that serves clients without a login.
class SessionWithoutLoginTest : public EngineFixture {
  void ConfigureSimulator(TSimConfig& config) override { config.RequireLogin = false; }
};

TEST_F(SessionWithoutLoginTest, WithoutUserTheKeepAliveProvesTheLink) {
  const TKeepAliveCase cases[] = {
      {"", 31, "9999/0539"},
      {"31", 31, "9999/0539"},
      {"51", 51, SubmitKeepAliveData()},
      {"0", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    Engine->SetParam("SMT_KEEPALIVE_CMD", c.Command);
    Engine->SetParam("SMSC_ADC", "9999");
    Engine->SetParam("SMT_KEEPALIVE_DA", "#123");
    Engine->SetParam("SMT_KEEPALIVE_TEXT", "ka");
    const std::size_t before = Sim->FrameCount();
    Engine->Open();
    EXPECT_TRUE(Engine->Active());
    EXPECT_TRUE(Engine->TestConnection());
    std::vector<TSimFrame> written;
    const auto frames = Sim->Frames();
    for (std::size_t i = before; i < frames.size(); ++i)
      if (frames[i].Incoming) written.push_back(frames[i]);
    if (c.ExpectedOT == 0) {
      EXPECT_TRUE(written.empty());
    } else {
      // One keepalive at open, one from TestConnection.
      ASSERT_EQ(written.size(), 2u);
      EXPECT_EQ(written[0].OT, c.ExpectedOT);
      EXPECT_EQ(DataString(written[0].Text.substr(0, written[0].Text.size() - 2)), c.ExpectedData + "/");
    }
    Engine->Close();
  }
}

TEST_F(SessionTest, TestConnectionIsFalseWhenInactiveOrUnanswered) {
  EXPECT_FALSE(Engine->TestConnection());
  EXPECT_EQ(Sim->FrameCount(), 0u);

  Login();
  Sim->SetSilent(true);
  Engine->SetRecTimeout(200);
  Engine->SetRepeatCount(1);
  EXPECT_FALSE(Engine->TestConnection());
}

TEST_F(SessionTest, TheOpensBusyEndsOnceTheSessionIsActive) {
  // A host that submits as soon as the open says it is no longer busy finds the session active.
  bool tried = false, submitted = false;
  std::string error;
  Engine->OnBusyChanged = [&](TComponent*, bool busy) {
    if (busy || tried) return;
    tried = true;  // the submission's own end of busy comes here too
    try {
      Engine->Submit("123", "", "right after the open", false, 255, 0, 0, 0, 0);
      submitted = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  Login();
  EXPECT_TRUE(Engine->Active());
  EXPECT_TRUE(submitted) << error;
  EXPECT_EQ(ClientFrames(51).size(), 1u);
  EXPECT_FALSE(Engine->IsBusy());
}

TEST_F(SessionTest, OpenWithoutDeviceFails) {
  auto engine = MakeOwned<TEMIClient>(nullptr);
  try {
    engine->Open();
    ADD_FAILURE() << "open did not fail";
  } catch (const EEMIError& e) {
    EXPECT_EQ(e.ErrorCode, -1);
    EXPECT_EQ(e.Message(), "No assigned COM device");
  }
  EXPECT_FALSE(engine->Active());
}

TEST_F(SessionTest, DeviceAlreadyOpenStaysOpenAfterTheSession) {
  Transport->Open();
  Login();
  Engine->Close();
  EXPECT_TRUE(Transport->Active());
}

} // namespace
} // namespace tavrel::test
