// An SMS centre on loopback, for trying an application without a real SMSC and for tests.
//
// It accepts several EMI/UCP clients at once and plays the SMSC side:
//  - 60 (login): ACK when OAdC and the password (PWD, hexadecimal) match a configured user, NAK 07
//    otherwise. Until a login is accepted on the connection, every other operation gets NAK 07
//    (unless RequireLogin is off). Then 31 (alert): ACK; 51 and 30 (submit): ACK
//    "A//<AdC>:DDMMYYhhmmss", and with NRq 1 an operation 53 later (AdC = the submit's OAdC, OAdC =
//    the submit's AdC); anything else: NAK 03.
//  - it originates 52 (deliveries, its own keepalive 52) and 53 with TRNs counting 00..99 per
//    connection, and resends each one with the same TRN until the client acknowledges it, or gives up
//    after MaxResends resends.
//  - it plays an operator account's limits when set (TSimAccountLimits, see sim_account.h): a rate
//    per account, a window per session, a number of sessions per user (all refused with NAK 04) and a
//    round-trip delay for every answer.
//  - it injects faults on request (NAK per recipient, silence, delayed answers, split writes, a bad
//    checksum, a wrong LEN, junk between frames, an abrupt close).
//
// Thread contract: every public member may be called from any thread once the object is built;
// OnLog must be assigned before Start() and is then called from the simulator's own threads (one
// line at a time, never concurrently). Frames() records the frames in both directions, unmasked (the
// newest RecordLimit of them); the log lines mask the password of a login (with LEN and checksum of
// the masked text, so that they do not give its length away).
//
// The answers to the frames of one read leave in one write, so that a client keeping many operations
// outstanding is answered at the pace it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/tls.h"
#include "tools/smsc_sim/sim_account.h"
#include "tools/smsc_sim/sim_submit_faults.h"
#include "tools/smsc_sim/sim_submit_text.h"

namespace tavrel {

struct TSimUser {
  std::string User;
  std::string Password;  // plain text; the client sends it in hexadecimal
};

struct TSimConfig {
  std::string Address = "127.0.0.1";
  std::uint16_t Port = 0;  // 0: a free port, read it back with Port()
  std::vector<TSimUser> Users;  // no users: every login is refused
  // True: on a connection without an accepted login, every operation but the login (60) gets NAK 07.
  // False: operations are answered without a login, as by an SMSC that knows its clients by address.
  bool RequireLogin = true;

  // The account's limits (none by default); SetAccountLimits changes them while running.
  TSimAccountLimits Account;

  // Delivery notification (53) after a submit with NRq 1: Dst and Rsn, and how long after the ACK.
  int NotifyStatus = 0;  // 0 delivered, 1 buffered, 2 not delivered
  int NotifyReason = 0;  // written as three digits
  std::uint32_t NotifyDelayMs = 50;

  // Operations the simulator sends (52, 53) are sent again with the same TRN when the client has not
  // acknowledged them after ResendTimeoutMs, at most MaxResends times.
  std::uint32_t ResendTimeoutMs = 10000;
  int MaxResends = 3;

  // The SMSC's own keepalive: an operation 52 with these fields, every KeepAliveIntervalMs to every
  // connection (0: only on request, SendKeepAlive).
  std::string KeepAliveAdC;
  std::string KeepAliveOAdC;
  std::string KeepAliveText;
  std::uint32_t KeepAliveIntervalMs = 0;

  // An SMSC's idle time-out: a client that writes nothing for this long is disconnected (reset);
  // 0: never.
  std::uint32_t IdleTimeoutMs = 0;

  // Frames kept for Frames() and the waits (the oldest go first); 0 keeps none.
  std::size_t RecordLimit = 10000;
  // Quiet: no line per frame; a line with the counts every QuietIntervalMs when they changed.
  bool Quiet = false;
  std::uint32_t QuietIntervalMs = 1000;

  // TLS: with a certificate and its key (PEM) every client must start with a TLS handshake, which
  // has TlsHandshakeTimeoutMs to finish. TlsClientCaFile set: a client certificate chaining to it is
  // required. The versions offered (an old SMSC offers at most TLS 1.0 or 1.1).
  std::string TlsCertFile;
  std::string TlsKeyFile;
  std::string TlsClientCaFile;
  TTlsVersion TlsMinVersion = TTlsVersion::V1_0;
  TTlsVersion TlsMaxVersion = TTlsVersion::V1_3;
  std::uint32_t TlsHandshakeTimeoutMs = 10000;
};

// One frame as it crossed the wire. Text is everything between STX and ETX (checksum included).
struct TSimFrame {
  TDateTime Time = 0;
  bool Incoming = false;  // true: from the client to the simulator
  int Connection = 0;     // 1, 2, ... in the order the clients connected
  std::string Text;
  bool Valid = false;     // LEN and checksum right
  int TRN = -1;           // read from the text whatever Valid says; -1 when not a number
  int OT = -1;
  bool Result = false;    // "R" frame
  // Data field i (0 = frame field 4); "" when absent.
  std::string Field(int i) const;
};

enum class TSimCorruption {
  CheckSum,     // the checksum digits are wrong
  Length,       // LEN is one too high (the checksum matches the text as sent)
  JunkBetween,  // bytes outside any frame, an ETX among them, come before the frame
};

class TSmscSimulator {
public:
  explicit TSmscSimulator(TSimConfig config);
  ~TSmscSimulator();  // Stop()
  TSmscSimulator(const TSmscSimulator&) = delete;
  TSmscSimulator& operator=(const TSmscSimulator&) = delete;

  // Binds and starts serving; raises ESocketError when the address cannot be bound, ETlsError when
  // the TLS certificate or key cannot be used.
  void Start();
  // Closes every connection and ends every thread; safe to call twice.
  void Stop();
  std::uint16_t Port() const;

  int ConnectionCount() const;  // clients connected now
  // Waits (event-driven) until at least Count clients are connected; false on time-out.
  bool WaitForConnections(int Count, std::uint32_t TimeoutMs) const;

  // Operations the simulator originates. Connection -1 means the newest open connection. Each
  // returns the TRN it used; raises Exception "No client connection" when there is none.
  // Binary: TextOrHex is the message in hexadecimal (MT 4, NB set); otherwise plain text (MT 3).
  int SendDeliverSM(const std::string& AdC, const std::string& OAdC, const std::string& TextOrHex,
                    bool Binary = false, int Connection = -1);
  // A 52 with a data string built elsewhere (deliver-text).
  int SendDeliverData(const std::string& Data, int Connection = -1);
  int SendKeepAlive(int Connection = -1);
  // Arbitrary bytes, as they are (junk, hand-made frames). Returns the connection used.
  int SendRaw(const std::string& Bytes, int Connection = -1);

  // Faults. Each stays until changed; ClearFaults() resets all of them.
  void NakRecipient(const std::string& Recipient, int Code);  // submits to this AdC get NAK Code; Code 0 clears
  void SetSilent(bool Silent);                                // answer no client operation at all
  void SetAnswerDelay(std::uint32_t Ms);                      // answer each client operation this late
  void SetSplitWrites(int Pieces);                            // write each outgoing frame in N pieces (1: whole)
  void CorruptNext(TSimCorruption What);                      // the next outgoing frame only
  void SetNotification(int Status, int Reason);               // Dst and Rsn of later 53s
  void SetNotifyAlways(bool Always);                          // a 53 after every submit, also without NRq
  // Every Nth notification from now on (counted over all clients, in the order of the submits) has
  // Dst Status and Rsn Reason instead; 0 turns it off. The decision records it (NotifyStatus).
  void SetOddNotification(int EveryNth, int Status, int Reason);
  void AbortConnections();                                    // abrupt close (reset) of every client
  void SetReading(bool Reading);                              // false: read nothing from any client
  void AbortOn(int OT);                                       // the next client operation OT: reset, no answer; 0 clears
  void SetConnectGreeting(const std::string& Bytes);          // written to each new client as it connects
  void SetNextTRN(int TRN, int Connection = -1);              // the TRN of the next operation sent there
  void ClearFaults();
  // Faults for clients with many submissions outstanding (cleared by ClearFaults too).
  void ThrottleSubmits(int EveryNth, int Code = 4);            // every Nth submit gets NAK Code (0: off)
  void DropSubmits(const std::string& Recipient, int Count);  // the next Count submits to it: no answer
  void SetReverseAnswers(bool Reverse);                       // answers of one read leave in reverse order
  void SetRecipientFault(const std::string& Recipient, const TSimRecipientFault& Fault);  // late, foreign AdC, twice

  // What the simulator decided for each submission (51, 30) it received, oldest first.
  std::vector<TSimDecision> SubmitDecisions() const;

  // The account's limits (not faults: ClearFaults keeps them). New limits apply to what arrives from
  // then on; sessions already open stay open.
  void SetAccountLimits(const TSimAccountLimits& Limits);
  TSimAccountLimits AccountLimits() const;
  // Every login whose password matched, oldest first: accepted, or refused for the session limit.
  std::vector<TSimLoginDecision> LoginDecisions() const;

  // Observing. Frames() is a copy of every frame so far, in order.
  std::vector<TSimFrame> Frames() const;
  std::size_t FrameCount() const;
  // Waits until a recorded frame with index >= From satisfies Pred (frames already recorded count).
  // Returns its index, or -1 on time-out. Pred runs under the simulator's record lock: keep it short
  // and do not call back into the simulator from it.
  long WaitForFrameFrom(std::size_t From, const std::function<bool(const TSimFrame&)>& Pred,
                        std::uint32_t TimeoutMs) const;
  bool WaitForFrame(const std::function<bool(const TSimFrame&)>& Pred, std::uint32_t TimeoutMs) const {
    return WaitForFrameFrom(0, Pred, TimeoutMs) >= 0;
  }

  // The texts of the 51s received so far, decoded and joined (the newest 10000; none in quiet mode).
  std::vector<TSimSubmitText> SubmitTexts() const;

  // Every frame with time and direction, connections opened and closed, faults applied.
  std::function<void(const std::string& Line)> OnLog;

private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace tavrel
