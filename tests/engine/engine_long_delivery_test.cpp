// Long messages the SMSC delivers in parts: joined per recipient, sender and reference, in any order,
// duplicates dropped; every part acknowledged as it arrives; an incomplete set handed over as its parts
// after the time-out, past the cap on open sets, at close and when a new message reuses its reference.
// What the host gets is compared with what the simulator sent.
#include "engine_fixture.h"

#include <map>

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
  // Sends the data strings as 52s and waits until the client has acknowledged each of them (an
  // earlier session's acknowledgement of the same TRN does not count).
  void Deliver(const std::vector<std::string>& data) {
    for (const auto& d : data) {
      const std::size_t from = Sim->FrameCount();
      const int trn = Sim->SendDeliverData(d);
      ASSERT_GE(Sim->WaitForFrameFrom(
                    from, [&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; },
                    kWait),
                0)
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

// Another 316 characters: its parts differ from LongGsmText's at every position.
std::string OtherLongGsmText() {
  std::string t;
  for (int i = 0; t.size() < 316; ++i) t += "and now something else, line " + std::to_string(i) + "; ";
  return t.substr(0, 316);
}

struct TReusedReferenceCase {
  const char* Name;
  std::vector<std::string> Order;     // "a1" is the first message's first part, "b3" the second's last
  std::vector<std::string> Expected;  // what the host gets: "a" or "b" joined, "a2" a part as it came
  bool Repeat;                        // one of the parts is the SMSC sending it again
  bool Reused;                        // the first is handed over incomplete when the second starts
};

// An SMSC with 8-bit references reuses them within minutes in any busy conversation: the second long
// message under a reference is a new message, not the first one's parts again; only the very same
// part is a repeat. Every part the client acknowledged reaches the host, the repeat once.
TEST_F(LongDeliveryTest, AReusedReferenceIsANewMessageAndOnlyTheSamePartIsDroppedAsARepeat) {
  const TReusedReferenceCase cases[] = {
      {"one after the other", {"a1", "a2", "a3", "b1", "b2", "b3"}, {"a", "b"}, false, false},
      {"the second starts while the first is incomplete, whose last part comes late",
       {"a1", "a2", "b1", "b2", "b3", "a3"}, {"a1", "a2", "b", "a3"}, false, true},
      {"a part of the first again after the second started", {"a1", "a2", "b1", "a2", "b2", "b3"},
       {"a1", "a2", "b"}, true, true},
      {"a part of the first again after both were joined", {"a1", "a2", "a3", "b1", "b2", "b3", "a1"},
       {"a", "b"}, true, false},
  };
  const std::map<char, std::string> texts = {{'a', LongGsmText()}, {'b', OtherLongGsmText()}};
  auto logged = [&](const std::string& piece) {
    std::size_t n = 0;
    for (const auto& line : Logger->Lines()) n += line.Text.find(piece) != std::string::npos;
    return n;
  };
  const std::string repeat = "A part of a long message came again and was dropped";
  const std::string reused =
      "1 long message handed over incomplete, as 2 parts (a new long message reused its reference)";
  std::uint16_t reference = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A session of its own: what a case leaves held goes to the host at close.
    Login();
    // Same sender, recipient, reference and time stamp: only the content tells the messages apart.
    std::map<char, std::vector<std::string>> parts;
    for (const auto& [m, text] : texts) {
      parts[m] = Parts("MyShop", text, reference);
      ASSERT_EQ(parts[m].size(), 3u);
    }
    ++reference;
    {
      std::lock_guard<std::mutex> guard(RxMutex);
      Received.clear();
    }
    const int acksBefore = AcksOf52();
    const std::size_t repeatsBefore = logged(repeat), reusedBefore = logged(reused);
    std::vector<std::string> sent;
    for (const auto& p : c.Order) sent.push_back(parts[p[0]][p[1] - '1']);
    Deliver(sent);
    EXPECT_EQ(AcksOf52() - acksBefore, static_cast<int>(c.Order.size())) << "every part is acknowledged";
    Engine->Close();
    EXPECT_TRUE(Pump([&] { return Engine->BacklogCount() == 0 && ReceivedCount() >= c.Expected.size(); }));
    std::vector<std::string> got;
    for (const auto& data : ReceivedData52()) {
      const auto item = DecodeDeliverySM(data);
      std::string name = "unknown: " + data;
      for (const auto& [m, text] : texts) {
        if (item->Udh.empty() && item->Text == text) name = std::string(1, m);
        for (std::size_t i = 0; i < parts[m].size(); ++i)
          if (data == parts[m][i] + "/") name = std::string(1, m) + std::to_string(i + 1);
      }
      got.push_back(name);
    }
    EXPECT_EQ(got, c.Expected);
    EXPECT_EQ(logged(repeat), repeatsBefore + (c.Repeat ? 1 : 0));
    EXPECT_EQ(logged(reused), reusedBefore + (c.Reused ? 1 : 0));
  }
}

} // namespace
} // namespace tavrel::test
