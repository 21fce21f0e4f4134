#include "tests/fault_matrix/fault_cases.h"

#include <string>

#include "emi/format.h"

namespace tavrel::matrix {

namespace {

constexpr std::uint32_t kSettleMs = 15000;  // the longest a row waits for deliveries to arrive
constexpr std::size_t kMiB = 1024 * 1024;

bool IsClientSubmit(const TSimFrame& F) { return F.Incoming && !F.Result && F.OT == 51; }

// Streams Bytes of filler (never STX or ETX) in pieces, after Head, while the host runs.
void Flood(TMatrixRun& R, const std::string& Head, std::size_t Bytes, char Filler) {
  R.Meanwhile([&] {
    R.Sim().SendRaw(Head);
    const std::string Piece(kMiB, Filler);
    for (std::size_t Sent = 0; Sent < Bytes; Sent += Piece.size()) R.Sim().SendRaw(Piece);
  });
}

// A new session after the SMSC dropped the link: the keeper finds the broken link and rebuilds it.
bool WaitReconnected(TMatrixRun& R, int OpensBefore) {
  return R.Pump([&] { return R.Opens() > OpensBefore && R.Host().Active(); }, kSettleMs);
}

void Baseline(TMatrixRun& R) {
  R.Open();
  R.Deliver(R.Scale(40));
  R.Expect(R.Submit(), "a submission failed");
  R.Expect(R.Submit(), "a submission failed");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void DeliveriesDuringSubmit(TMatrixRun& R) {
  R.Open();
  R.ExpectAllHanded();
  for (int I = 0; I < 3; ++I) {
    // The SMSC answers a little late, and its deliveries come in while the host waits for the answer.
    R.Sim().SetAnswerDelay(300);
    const auto Ids = R.NewDeliveryIds(3);
    R.When(IsClientSubmit, [&R, Ids] { R.SendDeliveries(Ids); });
    R.Expect(R.Submit(), "a submission failed");
  }
  R.WaitAllHanded(kSettleMs);
}

void StreamAheadOfAnswer(TMatrixRun& R) {
  R.Open();
  // 40 deliveries wait in the socket ahead of the submission's answer while the host is inside the
  // submission (so it takes none of them until the submission returns).
  R.Deliver(40);
  R.Expect(R.Submit(), "a submission failed");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void NotificationsRequested(TMatrixRun& R) {
  R.Open();
  for (int I = 0; I < 4; ++I) R.Expect(R.Submit(true), "a submission failed");
  R.Deliver(R.Scale(20));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void NakStorm(TMatrixRun& R) {
  R.Open();
  R.Sim().NakRecipient(kRecipient, 24);
  R.Deliver(R.Scale(20));
  for (int I = 0; I < 4; ++I) R.Expect(!R.Submit(), "a refused submission was reported as accepted");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void SilentSmsc(TMatrixRun& R) {
  R.Open();
  R.Sim().SetSilent(true);
  R.Expect(!R.Submit(), "an unanswered submission was reported as accepted");
  R.Sim().SetSilent(false);
  const int Opens = R.Opens();
  R.Pump([&] { return R.Host().Active() && !R.Host().ReconnectPending(); }, kSettleMs);
  R.Expect(R.Opens() > Opens || R.Host().Active(), "no session after the SMSC spoke again");
  R.Deliver(R.Scale(12));
  R.Expect(R.Submit(), "no submission after the SMSC spoke again");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void LateWithinTimeout(TMatrixRun& R) {
  R.Open();
  R.Sim().SetAnswerDelay(700);
  R.Deliver(R.Scale(12));
  for (int I = 0; I < 3; ++I) R.Expect(R.Submit(), "a submission answered in time failed");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void LateBeyondTimeout(TMatrixRun& R) {
  R.Open();
  R.Sim().SetAnswerDelay(2000);  // past the host's 1500 ms: the host must try again
  R.AllowLateAnswerRepeats();
  R.Submit();
  R.Sim().SetAnswerDelay(0);
  R.Deliver(R.Scale(12));
  R.Expect(R.Submit(), "no submission once the SMSC answered in time again");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void OneByteAtATime(TMatrixRun& R) {
  R.Open();
  R.Sim().SetSplitWrites(1 << 20);  // every frame one byte per write
  R.Expect(R.Submit(), "a submission failed");
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(4 * kSettleMs);
}

void SplitAnywhere(TMatrixRun& R) {
  R.Open();
  R.Sim().SetSplitWrites(3);
  R.Deliver(R.Scale(40));
  R.Expect(R.Submit(), "a submission failed");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void GarbageBetween(TMatrixRun& R) {
  R.Open();
  for (int I = 0; I < R.Scale(20); ++I) {
    R.Sim().SendRaw(I % 2 ? std::string("\x03garbage\r\n") : std::string("\xff\x00 +++ATH0\r\n", 11));
    R.Deliver(1);
  }
  R.Sim().CorruptNext(TSimCorruption::JunkBetween);
  R.Expect(R.Submit(), "a submission failed");
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void Corrupted(TMatrixRun& R, TSimCorruption What) {
  R.Open();
  for (int I = 0; I < R.Scale(12); ++I) {
    R.Sim().CorruptNext(What);  // the first copy is spoilt; the SMSC's resend is whole
    R.Deliver(1);
  }
  R.Sim().CorruptNext(What);  // the answer to the submission: the host tries again
  R.Submit();
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void NoEtx(TMatrixRun& R) {
  R.Open();
  Flood(R, std::string(1, STX) + "01/00", (R.Options().Short ? 64 : 256) * kMiB, 'A');
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void SecondStx(TMatrixRun& R) {
  R.Open();
  for (int I = 0; I < R.Scale(8); ++I) {
    R.Sim().SendRaw(std::string(1, STX) + "05/00052/O/52/49151");
    R.Deliver(1);
  }
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void DroppedMidFrame(TMatrixRun& R) {
  R.Open();
  R.Deliver(R.Scale(8));
  R.WaitAllHanded(kSettleMs);
  const int Opens = R.Opens();
  R.Sim().SendRaw(std::string(1, STX) + "07/00120/O/52/4915199999999/49151");
  R.Sim().AbortConnections();
  R.Expect(WaitReconnected(R, Opens), "no new session after the link dropped");
  R.Expect(R.FailedOpens() == 0, "a login after the dropped link failed");
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void ResetDuringSubmit(TMatrixRun& R) {
  R.Open();
  R.Sim().AbortOn(51);
  R.Expect(R.Submit(), "the submission was not retried over a new link");
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void ReconnectWithPending(TMatrixRun& R) {
  R.Open();
  R.SetHostDelay(30);  // the host lags, so acknowledged deliveries wait in the engine
  R.Deliver(R.Scale(40));
  R.PumpFor(300);
  const int Opens = R.Opens();
  R.Sim().AbortConnections();
  R.Expect(WaitReconnected(R, Opens), "no new session after the link dropped");
  R.SetHostDelay(0);
  R.Deliver(R.Scale(8));
  R.PumpFor(2000);
}

void NeverReads(TMatrixRun& R) {
  R.Open();
  R.Sim().SetReading(false);
  R.Deliver(R.Scale(20));
  // More than any socket buffers hold, so the host's writes cannot finish. The host's own message is
  // copied a few times on its way out: a higher memory bound.
  R.SetMemoryBound(160 * 1024);
  R.Submit(false, 4 * kMiB);
  R.Close();
  R.Sim().SetReading(true);
}

void DuplicateTrn(TMatrixRun& R) {
  R.Open();
  for (int I = 0; I < R.Scale(8); ++I) {
    // Two different deliveries under one TRN, the second before the first is acknowledged.
    R.Sim().SetNextTRN(7);
    R.Deliver(1);
    R.Sim().SetNextTRN(7);
    R.Deliver(1);
  }
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void PastBacklogLimit(TMatrixRun& R, std::uint32_t HostDelayMs) {
  R.Open();
  R.SetHostDelay(HostDelayMs);
  R.Deliver(70);  // more than the engine keeps waiting for the host
  R.ExpectAllHanded();
  R.WaitAllHanded(R.Options().Short ? 20000 : 120000);
}

void ResultFlood(TMatrixRun& R) {
  R.Open();
  std::string Piece;
  while (Piece.size() < kMiB) Piece += BuildFrame(51, 42, 1, "A//");
  R.Meanwhile([&] {
    for (int I = 0; I < (R.Options().Short ? 16 : 64); ++I) R.Sim().SendRaw(Piece);
  });
  // Deliveries behind the flood reach the host once it is read through; a submission then is
  // answered as usual (one made while the flood is still being read waits behind it, as any would).
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
  R.Expect(R.Submit(), "a submission failed");
}

void JunkFlood(TMatrixRun& R) {
  R.Open();
  Flood(R, "", (R.Options().Short ? 64 : 256) * kMiB, 'j');
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void CloseWhileStreaming(TMatrixRun& R) {
  R.Open();
  R.SetHostDelay(50);  // the engine acknowledges faster than the host takes them
  R.Deliver(40);
  R.PumpFor(300);
  R.Close();  // every delivery acknowledged so far must still reach the host
  R.SetHostDelay(0);
  R.PumpFor(500);
}

void GreetingOnConnect(TMatrixRun& R) {
  R.Sim().SetConnectGreeting("\r\n");
  const int Rounds = R.Options().Short ? 6 : 30;
  for (int I = 0; I < Rounds; ++I) {
    R.Open();
    R.Close();
  }
  R.Expect(R.FailedOpens() == 0, std::to_string(R.FailedOpens()) + " of " + std::to_string(Rounds) + " logins failed");
  R.Open();
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

void HalfFrameThenSubmit(TMatrixRun& R) {
  R.Open();
  R.Sim().SendRaw(std::string(1, STX) + "08/000");  // the rest never comes
  R.PumpFor(300);                                   // the engine has seen the half frame
  R.Expect(R.Submit(), "no submission while a frame stayed half received");
  R.Deliver(R.Scale(8));
  R.ExpectAllHanded();
  R.WaitAllHanded(kSettleMs);
}

THostTiming Timing(int RecTimeout, int ETXTimeout = 500) {
  THostTiming T;
  T.RecTimeout = RecTimeout;
  T.ETXTimeout = ETXTimeout;
  return T;
}

} // namespace

const std::vector<TFaultCase>& FaultCases() {
  static const std::vector<TFaultCase> Cases = {
      {"baseline", "no fault", {}, Baseline},
      {"deliveries-during-submit", "deliveries arrive while a submission waits", {}, DeliveriesDuringSubmit},
      {"stream-ahead-of-answer", "40 deliveries ahead of a submission's answer", {}, StreamAheadOfAnswer},
      {"notifications", "notifications requested (53s during submits)", {}, NotificationsRequested},
      {"nak-storm", "every submission refused (NAK 24)", {}, NakStorm},
      {"silent", "the SMSC stops answering, then speaks again", {}, SilentSmsc},
      {"late-answer", "answers 0.7 s late (within the host's 1.5 s time-out)", {}, LateWithinTimeout},
      {"late-past-timeout", "answers 2 s late (past the host's time-out)", {}, LateBeyondTimeout},
      {"byte-at-a-time", "a slow SMSC: one byte per write", Timing(5000), OneByteAtATime},
      {"split-frames", "every frame split in three writes", {}, SplitAnywhere},
      {"garbage", "garbage between frames", {}, GarbageBetween},
      {"bad-checksum", "frames with a wrong checksum",
       {}, [](TMatrixRun& R) { Corrupted(R, TSimCorruption::CheckSum); }},
      {"bad-len", "frames with a wrong LEN", {}, [](TMatrixRun& R) { Corrupted(R, TSimCorruption::Length); }},
      {"no-etx", "a frame without ETX (an endless one)", {}, NoEtx},
      {"second-stx", "a second STX inside a frame", {}, SecondStx},
      {"drop-mid-frame", "link dropped in the middle of a frame", {}, DroppedMidFrame},
      {"reset-during-submit", "link reset instead of a submission's answer", {}, ResetDuringSubmit},
      {"reconnect-pending", "link reset while acknowledged deliveries wait for the host", {}, ReconnectWithPending},
      {"never-reads", "the SMSC stops reading (the host's writes cannot finish)", {}, NeverReads},
      {"duplicate-trn", "two deliveries under the same TRN", {}, DuplicateTrn},
      {"backlog-fast-host", "70 deliveries at once, a host that keeps up",
       {}, [](TMatrixRun& R) { PastBacklogLimit(R, 0); }},
      {"backlog-slow-host", "70 deliveries at once, a host slower than the SMSC",
       {}, [](TMatrixRun& R) { PastBacklogLimit(R, 20); }},
      {"result-flood", "a flood of results for no command", {}, ResultFlood},
      {"junk-flood", "a flood of bytes outside any frame", {}, JunkFlood},
      {"close-while-streaming", "the host closes while deliveries stream in", {}, CloseWhileStreaming},
      {"greeting", "the SMSC writes as soon as the host connects", {}, GreetingOnConnect},
      {"half-frame-submit", "a frame stays half received while the host submits", {}, HalfFrameThenSubmit},
      {"half-frame-etx-negative", "the same with ETX_TIMEOUT below 0", Timing(1500, -1), HalfFrameThenSubmit},
  };
  return Cases;
}

} // namespace tavrel::matrix
