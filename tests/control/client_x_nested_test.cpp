// Calls a host makes from inside the control's events while one of the control's own commands runs:
// OnRxCommand is handed over at the end of every attempt of a Submit, so a host replying to a message
// from there submits inside the outer Submit. Each command keeps its own answer and refusal.
#include "control_host.h"

namespace tavrel::test {
namespace {

class NestedCall : public ControlTest {
protected:
  int SubmitsTo(const std::string& recipient) const {
    int n = 0;
    for (const auto& f : Sim->Frames()) n += f.Incoming && !f.Result && f.OT == 51 && f.Field(0) == recipient ? 1 : 0;
    return n;
  }
  // A message from the SMSC acknowledged on the reader thread and waiting for this thread, which has
  // not pumped since: the next command's first attempt hands it over when it ends.
  void QueueDelivery(const char* text) {
    const int trn = Sim->SendDeliverSM("4477", "0611111111", text);
    ASSERT_TRUE(Sim->WaitForFrame(
        [&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; }, kWait));
  }
};

TEST_F(NestedCall, ReplyInsideARefusedSubmissionWorksAndTheRefusalKeepsItsRetryAndText) {
  CreateControl();
  PointAtSimulator();
  Activate();
  Sim->NakRecipient("0699999999", 2);
  QueueDelivery("please answer");

  int replies = 0;
  DATE reply = -1;
  Sink.SetOnEvent([&](const TEvent& e) {
    if (e.Id != 10 || e.OT != 52 || replies++ > 0) return;
    reply = SubmitTo(L"0612345678", L"your answer");  // on this thread, inside the outer Submit
  });
  EXPECT_EQ(SubmitTo(L"0699999999", L"refused"), 0.0);
  ASSERT_EQ(replies, 1) << "the message was handed over during the refused submission";
  EXPECT_GT(reply, 40000.0) << "the nested submission returns its own time stamp: " << LastError();
  EXPECT_EQ(SubmitsTo("0612345678"), 1);
  EXPECT_EQ(SubmitsTo("0699999999"), 2) << "the refused submission keeps its one retry";
  const std::string error = LastError();
  EXPECT_FALSE(error.empty()) << "the refusal's text is the outer call's";
  EXPECT_NE(error, "Connection is inactive");
}

TEST_F(NestedCall, RefusedReplyInsideAnAcceptedSubmissionLeavesTheOuterResultAlone) {
  CreateControl();
  PointAtSimulator();
  Activate();
  Sim->NakRecipient("0699999999", 2);
  QueueDelivery("please answer");

  DATE reply = -1;
  Sink.SetOnEvent([&](const TEvent& e) {
    if (e.Id == 10 && e.OT == 52 && reply < 0) reply = SubmitTo(L"0699999999", L"refused answer");
  });
  EXPECT_GT(SubmitTo(L"0612345678", L"accepted"), 40000.0) << LastError();
  EXPECT_EQ(reply, 0.0) << "the nested refusal is the nested call's";
  EXPECT_FALSE(LastError().empty());
  EXPECT_EQ(SubmitsTo("0612345678"), 1);
  // Nested inside another command the reply is sent once: rebuilding the link under the running
  // command is not the nested call's to do.
  EXPECT_EQ(SubmitsTo("0699999999"), 1);
}

} // namespace
} // namespace tavrel::test
