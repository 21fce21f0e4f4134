// Outside input that would shift the fields of a frame ("/" in an address, letters where digits
// belong) is refused with an error naming the field, and no frame carrying it is written.
#include "submitter_fixture.h"

#include "emi/emi_error.h"

namespace tavrel::test {
namespace {

struct TBadField {
  const char* Name;
  const char* Param;   // parameter set before the session ("" none)
  const char* Value;
  const char* To;      // the submission's recipient and originator
  const char* From;
  int OT;              // the operation that must not be written
  const char* Field;   // the name the error carries
};

std::ostream& operator<<(std::ostream& os, const TBadField& c) { return os << c.Name; }

class BadFieldTest : public SubmitterFixture, public ::testing::WithParamInterface<TBadField> {};

TEST_P(BadFieldTest, RefusedNamingTheFieldAndNeverWritten) {
  const TBadField c = GetParam();
  std::string error;
  try {
    if (c.OT == 60) {
      Engine->SetParam(c.Param, c.Value);
      Login(c.Value);
    } else {
      Login();
      if (*c.Param != 0) Engine->SetParam(c.Param, c.Value);
      if (c.OT == 51 && *c.Param == 0)
        Engine->Submit(c.To, c.From, "text", false, 255, 0, 0, 0, 0);
      else
        Engine->KeepAlive();
    }
  } catch (const EEMIError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(c.Field), std::string::npos) << "error: " << error;
  EXPECT_TRUE(ClientFrames(c.OT).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BadFieldTest,
    ::testing::Values(TBadField{"UserWithSlash", "USER", "44/77", "", "", 60, "USER"},
                      TBadField{"RecipientWithSlash", "", "", "4915/1", "", 51, "recipient (AdC)"},
                      TBadField{"RecipientWithLetters", "", "", "49151abc", "", 51, "recipient (AdC)"},
                      TBadField{"EmptyRecipient", "", "", "", "", 51, "recipient (AdC)"},
                      TBadField{"InternationalOriginatorWithSlash", "", "", "491511", "+44/77", 51, "originator (OAdC)"},
                      TBadField{"OriginatorWithAControlCharacter", "", "", "491511", "ab\x01", 51, "originator (OAdC)"},
                      TBadField{"SmscAdcWithSlash", "SMSC_ADC", "12/3", "", "", 31, "SMSC_ADC"}),
    [](const ::testing::TestParamInfo<TBadField>& info) { return std::string(info.param.Name); });

TEST_F(SubmitterFixture, WindowedMessageWithABadAddressEndsNotSentNamingTheField) {
  Login();
  TWindowedSubmitter submitter(*Engine);
  TSubmitMessage bad = Message(1);
  bad.SourceNumber = "+44/77";
  std::map<std::uint64_t, int> byId;
  byId[submitter.Submit(Message(0))] = 0;
  byId[submitter.Submit(bad)] = 1;
  byId[submitter.Submit(Message(2))] = 2;
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  const auto results = Collect(submitter, byId);
  EXPECT_EQ(results.at(0).Status, TSubmitStatus::Accepted);
  EXPECT_EQ(results.at(2).Status, TSubmitStatus::Accepted);
  EXPECT_EQ(results.at(1).Status, TSubmitStatus::NotSent);
  EXPECT_NE(results.at(1).Text.find("originator (OAdC)"), std::string::npos) << results.at(1).Text;
  const auto received = SubmitsReceived();
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(received.count(OnTheWire(1)), 0u);
}

} // namespace
} // namespace tavrel::test
