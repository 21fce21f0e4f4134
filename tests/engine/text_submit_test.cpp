// Texts through the engine: a UTF-8 text with an alphanumeric sender goes out as the SMSC must see it
// (UCS2, concatenated parts) and the simulator decodes it back; a part the SMSC refuses is retried
// on its own, so an accepted part is never sent twice.
#include <gtest/gtest.h>

#include "emi/emi_session_keeper.h"
#include "emi/submit_fields.h"
#include "platform/dispatcher.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {
namespace {

class TextSubmitTest : public ::testing::Test {
protected:
  void SetUp() override {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->OnLog = [](const std::string&) {};  // the text of the submits is decoded only when logging
    Sim->Start();
    Keeper = MakeOwned<TEMISessionKeeper>(nullptr);
    TEMIClient& e = *Keeper->Engine();
    e.SetParam("IP", "127.0.0.1");
    e.SetParam("PORT", std::to_string(Sim->Port()));
    e.SetParam("USER", "4477");
    e.SetParam("PASSWORD", "secret");
    e.SetParam("REC_TIMEOUT", "3000");
    e.SetParam("REPEAT_TIMEOUT", "50");
    Keeper->SetActive(true);
  }
  void TearDown() override {
    Keeper.reset();
    Sim->Stop();
  }

  static TSubmitMessage Message(const std::string& Text, const std::string& From) {
    TSubmitMessage m;
    m.TargetNumber = "+4915199999999";
    m.SourceNumber = From;
    m.Msg = Text;
    m.EncodeText = true;
    return m;
  }

  int Submits() const {
    int n = 0;
    for (const auto& f : Sim->Frames()) n += f.Incoming && !f.Result && f.OT == 51 ? 1 : 0;
    return n;
  }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  TOwned<TEMISessionKeeper> Keeper;
};

std::string Cyrillic(int N) {
  std::string S;
  for (int I = 0; I < N; ++I) S += "\xD0\xB6";
  return S;
}

TEST_F(TextSubmitTest, UnicodeTextFromANameArrivesWhole) {
  const std::string Text = "\xF0\x9F\x98\x80 " + Cyrillic(100);
  EXPECT_NE(Keeper->SubmitMessage(Message(Text, "MyShop")), 0) << Keeper->LastErrorText();
  EXPECT_EQ(Submits(), 2);
  const auto Texts = Sim->SubmitTexts();
  ASSERT_EQ(Texts.size(), 1u);
  EXPECT_EQ(Texts[0].Text, Text);
  EXPECT_EQ(Texts[0].Sender, "MyShop");
  EXPECT_EQ(Texts[0].Encoding, "ucs2");
  EXPECT_EQ(Texts[0].Parts, 2);
}

TEST_F(TextSubmitTest, ARefusedPartIsRetriedAlone) {
  Sim->ThrottleSubmits(2, 4);  // the second submit is refused, the third accepted
  const std::string Text = Cyrillic(100);
  EXPECT_NE(Keeper->SubmitMessage(Message(Text, "+4915100000001")), 0) << Keeper->LastErrorText();
  EXPECT_EQ(Submits(), 3);  // part 1, part 2 refused, part 2 again
  const auto Texts = Sim->SubmitTexts();
  ASSERT_EQ(Texts.size(), 1u);
  EXPECT_EQ(Texts[0].Text, Text);
  EXPECT_EQ(Texts[0].Sender, "+4915100000001");
}

TEST_F(TextSubmitTest, TooManyPartsIsRefusedBeforeAnythingIsSent) {
  TSubmitMessage m = Message(Cyrillic(500), "4477");
  m.Text.MaxParts = 3;
  EXPECT_EQ(Keeper->SubmitMessage(m), 0);
  EXPECT_NE(Keeper->LastErrorText().find("parts"), std::string::npos) << Keeper->LastErrorText();
  EXPECT_EQ(Submits(), 0);
  // A sender that cannot be written is refused the same way.
  EXPECT_EQ(Keeper->SubmitMessage(Message("hi", "ABCDEFGHIJKL")), 0);
  EXPECT_EQ(Submits(), 0);
}

} // namespace
} // namespace tavrel::test
