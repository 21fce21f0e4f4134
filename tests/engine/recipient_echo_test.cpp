// An SMSC that names the recipient in its submission ACK in another form than the client wrote it
// (without the "00", with a "+", with its own prefix): the ACK is the submission's answer, on the
// engine's own transaction and in the windowed submitter alike. The message is written once and
// accepted, never repeated and ended as unanswered.
#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "emi/windowed_submitter.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "loopback_smsc.h"

namespace tavrel::test {
namespace {

constexpr const char* kStamp = "170625143015";  // DDMMYYhhmmss in every ACK

// The SMSC side, on loopback: a login (60) is accepted, a submission (51) acknowledged with SM
// "<Echoed>:<kStamp>", whatever its AdC. The AdC of every submission is kept.
class TEchoingSmsc {
public:
  explicit TEchoingSmsc(std::string Echoed)
      : FEchoed(std::move(Echoed)), FSmsc([this](TSocketStream& Link, const std::string& Frame) {
          Answer(Link, Frame);
          return true;
        }) {}

  std::uint16_t Port() const { return FSmsc.Port(); }
  std::vector<std::string> Submissions() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FSubmissions;
  }

private:
  void Answer(TSocketStream& Link, const std::string& frame) {
    if (frame.size() < 4) return;
    std::uint8_t ot = 0, trn = 0;
    bool result = false;
    std::string data;
    ParseFrame(std::string_view(frame).substr(1, frame.size() - 4), ot, trn, result, data);  // no STX, checksum, ETX
    if (result) return;
    if (ot == 60) Link.SendAll(BuildFrame(60, trn, 1, "A/"));
    if (ot != 51) return;
    {
      std::lock_guard<std::mutex> guard(FMutex);
      FSubmissions.push_back(GetField(data, 0));
    }
    Link.SendAll(BuildFrame(51, trn, 1, JoinFields({"A", "", FEchoed + ":" + kStamp})));
  }

  const std::string FEchoed;
  mutable std::mutex FMutex;  // guards FSubmissions: written by the SMSC thread, read by the test
  std::vector<std::string> FSubmissions;
  TLoopbackSmsc FSmsc;        // last: its thread runs Answer, which uses the members above
};

struct TEchoCase {
  const char* Name;
  const char* IntPrefix;  // SMT_INT_PREFIX
  const char* Written;    // AdC on the wire, for the host's "+4915112345678"
  const char* Echoed;     // the recipient the ACK names
};

std::ostream& operator<<(std::ostream& os, const TEchoCase& c) { return os << c.Name; }

class RecipientEcho : public ::testing::TestWithParam<TEchoCase> {
protected:
  static constexpr std::uint32_t kWait = 10000;  // generous bound for anything the test waits for
  static constexpr const char* kTarget = "+4915112345678";

  void SetUp() override {
    Smsc = std::make_unique<TEchoingSmsc>(GetParam().Echoed);
    Engine = MakeOwned<TEMIClient>(nullptr);
    auto* transport = new TClientSocketConnection(Engine.get());  // owned by the engine
    transport->SetAddress("127.0.0.1");
    transport->SetPort(Smsc->Port());
    Engine->SetComDevice(transport);
    // An ACK not taken costs the test 2 x 2 s and ends as no answer.
    Engine->SetRecTimeout(2000);
    Engine->SetRepeatCount(2);
    Engine->SetRepeatTimeout(100);
    Engine->SetParam("SMT_INT_PREFIX", GetParam().IntPrefix);
    Engine->SetParam("USER", "4477");
    Engine->SetParam("PASSWORD", "secret");
    Engine->Open();
  }
  void TearDown() override {
    Engine.reset();
    Smsc.reset();
  }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TEchoingSmsc> Smsc;
  TOwned<TEMIClient> Engine;
};

TEST_P(RecipientEcho, TheEnginesSubmitTakesTheAckOnce) {
  TDateTime stamp = 0;
  std::string error;
  try {
    stamp = Engine->Submit(kTarget, "", "Hi", false, 255, 0, 0, 0, 0);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "");
  EXPECT_DOUBLE_EQ(stamp, EMIToDateTime(kStamp));
  EXPECT_EQ(Smsc->Submissions(), std::vector<std::string>{GetParam().Written});
}

TEST_P(RecipientEcho, TheWindowedSubmitterTakesTheAckOnce) {
  TWindowedSubmitter submitter(*Engine);
  TSubmitMessage m;
  m.TargetNumber = kTarget;
  m.Msg = "Hi";
  const std::uint64_t id = submitter.Submit(m);
  TSubmitResult r;
  ASSERT_TRUE(submitter.WaitResult(r, kWait));
  EXPECT_EQ(r.Id, id);
  EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << r.Text;
  EXPECT_EQ(r.Writes, 1);
  EXPECT_EQ(r.Recipient, GetParam().Written);
  EXPECT_EQ(r.SCTS, kStamp);
  EXPECT_DOUBLE_EQ(r.TimeStamp, EMIToDateTime(kStamp));
  EXPECT_EQ(Smsc->Submissions(), std::vector<std::string>{GetParam().Written});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RecipientEcho,
    ::testing::Values(TEchoCase{"WithoutThe00", "00", "004915112345678", "4915112345678"},
                      TEchoCase{"PlusForThe00", "00", "004915112345678", "+4915112345678"},
                      TEchoCase{"PlusWhereNoneWasWritten", "", "4915112345678", "+4915112345678"},
                      TEchoCase{"00ForTheSmscsOwnPrefix", "000", "0004915112345678", "004915112345678"}),
    [](const ::testing::TestParamInfo<TEchoCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tavrel::test
