// Long messages the SMSC delivers in parts: joined per recipient, sender and reference, in any order,
// duplicates dropped; every part acknowledged as it arrives; an incomplete set handed over as its parts
// after the time-out, past the cap on open sets and at close. What the host gets is compared with what
// the simulator sent.
#include "engine_fixture.h"

#include "emi/hex.h"
#include "emi/delivery_items.h"
#include "emi/text/udh.h"
#include "tools/smsc_sim/sim_deliver_text.h"

namespace tavrel::test {
namespace {

// 316 characters of the GSM alphabet: three parts of at most 153.
std::string LongGsmText() {
  std::string t;
  for (int i = 0; t.size() < 316; ++i) t += "part of a long text " + std::to_string(i) + ". ";
  return t.substr(0, 316);
}

// 140 characters outside the GSM alphabet ("Жизнь " repeated): three UCS2 parts of at most 67 (66 with a
// 16-bit reference).
std::string LongUcs2Text() {
  std::string t;
  for (int i = 0; i < 23; ++i) t += "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C ";
  return t + "\xD0\x96\xD0\xB8";
}

std::vector<std::string> Parts(const std::string& sender, const std::string& text, std::uint16_t reference,
                               bool reference16 = false) {
  TTextOptions o;
  o.MaxParts = 255;
  o.Reference = reference;
  o.Reference16 = reference16;
  return SimDeliverTextData("4477", sender, text, o, "151226014537");
}

class LongDeliveryTest : public EngineFixture {
protected:
  // Sends the data strings as 52s and waits until the client has acknowledged each of them.
  void Deliver(const std::vector<std::string>& data) {
    for (const auto& d : data) {
      const int trn = Sim->SendDeliverData(d);
      ASSERT_TRUE(Sim->WaitForFrame(
          [&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; }, kWait))
          << "part not acknowledged: " << d;
    }
  }
  // The deliveries the host got once everything received before has been handed over.
  std::vector<std::unique_ptr<TRetrieveDeliverySMItem>> Delivered() {
    EXPECT_TRUE(Engine->TestConnection());  // its answer comes after every part sent before
    EXPECT_TRUE(Pump([&] { return Engine->BacklogCount() == 0; }));
    std::vector<std::unique_ptr<TRetrieveDeliverySMItem>> out;
    for (const auto& rx : ReceivedCopy())
      if (rx.OT == 52 && !rx.Result) out.push_back(DecodeDeliverySM(rx.Data));
    return out;
  }
  std::vector<std::string> ReceivedData52() {
    std::vector<std::string> out;
    for (const auto& rx : ReceivedCopy())
      if (rx.OT == 52 && !rx.Result) out.push_back(rx.Data);
    return out;
  }
  int AcksOf52() const { return static_cast<int>(ClientFrames(52).size()); }
  bool Logged(const std::string& piece) const {
    for (const auto& line : Logger->Lines())
      if (line.Text.find(piece) != std::string::npos) return true;
    return false;
  }
};

struct TJoinCase {
  const char* Name;
  std::string Text;
  bool Reference16;
  std::vector<int> Order;  // indexes of the parts as sent; one twice is a duplicate
};

TEST_F(LongDeliveryTest, PartsInAnyOrderWithDuplicatesBecomeOneMessageAndEachIsAcknowledged) {
  const TJoinCase cases[] = {
      {"GSM, 8-bit reference, last first, first twice", LongGsmText(), false, {2, 0, 0, 1}},
      {"UCS2, 16-bit reference, middle first, last twice", LongUcs2Text(), true, {1, 2, 0, 2}},
      {"UCS2, 8-bit reference, in order", LongUcs2Text(), false, {0, 1, 2}},
  };
  Login();
  std::uint16_t reference = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto parts = Parts("MyShop", c.Text, reference++, c.Reference16);
    ASSERT_EQ(parts.size(), 3u);
    {
      std::lock_guard<std::mutex> guard(RxMutex);
      Received.clear();
    }
    const int acksBefore = AcksOf52();
    std::vector<std::string> sent;
    for (int i : c.Order) sent.push_back(parts[i]);
    Deliver(sent);
    EXPECT_EQ(AcksOf52() - acksBefore, static_cast<int>(c.Order.size())) << "every part is acknowledged";
    const auto items = Delivered();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->Text, c.Text);
    EXPECT_EQ(items[0]->SourceNumber, "MyShop");
    EXPECT_EQ(items[0]->Udh, "") << "the joined message is no part any more";
  }
}

TEST_F(LongDeliveryTest, AnIncompleteSetIsHandedOverAsItsPartsAfterTheTimeOut) {
  Engine->SetParam("SMT_CONCAT_TIMEOUT", "1");
  Login();
  const auto parts = Parts("4915211111111", LongGsmText(), 41);
  Deliver({parts[2], parts[0]});  // the middle part never comes
  // Handed over by the time-out alone: this thread only pumps.
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 2; }));
  const auto data = ReceivedData52();
  ASSERT_EQ(data.size(), 2u);
  // In sequence order, each as the simulator sent it.
  EXPECT_EQ(GetField(data[0], 20), GetField(parts[0], 20));
  EXPECT_EQ(GetField(data[1], 20), GetField(parts[2], 20));
  TConcatInfo info;
  ASSERT_TRUE(FindConcat(DecodeDeliverySM(data[1])->Udh, info)) << "a part keeps its header";
  EXPECT_EQ(info.Sequence, 3);
  EXPECT_TRUE(Logged("1 long message handed over incomplete, as 2 parts (time-out)"));
  // The late part is no duplicate of anything: it comes alone, as itself.
  Deliver({parts[1]});
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 3; }));
  EXPECT_EQ(GetField(ReceivedData52()[2], 20), GetField(parts[1], 20));
}

TEST_F(LongDeliveryTest, CloseHandsOverTheIncompleteSets) {
  Login();
  const auto parts = Parts("MyShop", LongUcs2Text(), 300, true);
  Deliver({parts[1]});
  EXPECT_TRUE(Engine->TestConnection());
  EXPECT_TRUE(Pump([&] { return Engine->BacklogCount() == 0; }));
  EXPECT_EQ(ReceivedCount(), 0u) << "the part waits for the rest of its set";
  Engine->Close();
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  const auto data = ReceivedData52();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(GetField(data[0], 20), GetField(parts[1], 20));
  EXPECT_TRUE(Logged("1 long message handed over incomplete, as 1 part (the session closed)"));
}

TEST_F(LongDeliveryTest, SendersWithTheSameReferenceAreKeptApart) {
  Login();
  const std::string textA = LongGsmText();
  const std::string textB = LongUcs2Text();
  const auto a = Parts("MyShop", textA, 9);
  const auto b = Parts("4915211111111", textB, 9);
  Deliver({a[0], b[0], b[1], a[1], a[2], b[2]});
  const auto items = Delivered();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->SourceNumber, "MyShop");
  EXPECT_EQ(items[0]->Text, textA);
  EXPECT_EQ(items[1]->SourceNumber, "+4915211111111");
  EXPECT_EQ(items[1]->Text, textB);
}

TEST_F(LongDeliveryTest, PastTheCapTheOldestSetIsHandedOverFirst) {
  Engine->SetParam("SMT_CONCAT_MAX_SETS", "1");
  Login();
  const auto a = Parts("MyShop", LongGsmText(), 1);
  const auto b = Parts("MyShop", LongGsmText(), 2);
  Deliver({a[0], b[0]});
  auto data = [&] { return ReceivedData52(); };
  EXPECT_TRUE(Engine->TestConnection());
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  ASSERT_EQ(data().size(), 1u);
  EXPECT_EQ(data()[0], a[0] + "/") << "the oldest set's part, as it came";
  Deliver({b[2], b[1]});
  const auto items = Delivered();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]->Text, LongGsmText());
}

} // namespace
} // namespace tavrel::test
