// Scenario commands for the simulator, one per line, read from a scenario file or typed on the
// program's input. Blank lines and lines beginning with "#" are ignored. The commands:
//
//   wait-connect [ms]                 until a client is connected
//   wait-login [ms]                   until a login is accepted
//   wait <OT> [ms]                    until the client sends an operation OT
//   wait-ack <OT> [ms]                until the client sends a result for OT
//   deliver <AdC> <OAdC> <text...>    an operation 52 with a text (the rest of the line)
//   deliver-bin <AdC> <OAdC> <hex>    an operation 52 with binary data
//   deliver-text <AdC> <sender> <enc>[,ref16][,reverse] <text...>
//                                     a UTF-8 text as 52s (see sim_deliver_text.h)
//   keepalive                         the SMSC's keepalive 52
//   raw <bytes>                       bytes as they are; <STX>, <ETX> and \xHH stand for bytes
//   nak <recipient> <code|off>        submits to the recipient get NAK code
//   throttle <n|off> [code]           every nth submit gets NAK code (04 when not given)
//   drop <recipient> <count>          the next count submits to the recipient get no answer
//   reverse on|off                    answers to the frames of one read leave in reverse order
//   silent on|off                     answer nothing
//   delay <ms>                        answer late (0: at once)
//   split <pieces>                    write each frame in pieces
//   account-rate <n|off>              the account's limits (sim_account.h; kept by clear): submissions
//   account-window <n|off> [nak|silent]  per second per account, unanswered submissions per session
//   account-sessions <n|off>          (the excess NAK 04 or not answered), sessions per user, and
//   answer-delay <ms>                 the round trip of every answer (0: at once)
//   corrupt checksum|length|junk      spoil the next frame sent
//   notify <status> [reason]          Dst and Rsn of later notifications
//   notify-always on|off              a notification after every submit, also without NRq
//   abort                             reset every connection
//   clear                             remove every fault
//   sleep <ms>
//   connections                       print how many clients are connected
//   quit
//
// Waits default to 30 s. Each wait looks only at frames after the one the previous wait matched, so
// "wait 51" twice waits for two submits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {

class TSimScript {
public:
  using TOutput = std::function<void(const std::string& Line)>;

  // Out receives what a command has to say (the TRN used, a count). Not thread-safe: one thread runs
  // the commands.
  TSimScript(TSmscSimulator& Sim, TOutput Out) : FSim(Sim), FOut(std::move(Out)) {}

  enum class TStep { Continue, Quit };
  // Raises Exception with a message on an unknown command, a bad argument, a failed send or a wait
  // that ran out of time.
  TStep Execute(const std::string& Line);

  // "\x02" and friends from the raw command's escapes.
  static std::string Unescape(const std::string& Text);

private:
  void Wait(const std::function<bool(const TSimFrame&)>& Pred, std::uint32_t TimeoutMs, const std::string& What);

  TSmscSimulator& FSim;
  TOutput FOut;
  std::size_t FCursor = 0;  // the first recorded frame the next wait looks at
};

} // namespace tavrel
