// How one submission of the windowed submitter ended. Every message submitted gets exactly one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace tavrel {

enum class TSubmitStatus {
  Accepted,  // the SMSC acknowledged it: TimeStamp holds its time stamp
  Refused,   // the SMSC refused it: ErrorCode holds the NAK code (-1 unreadable), Text its meaning
  NoAnswer,  // written RepeatCount times, never answered: the SMSC may or may not have it
  NotSent,   // never written (the submitter or the link was closed first)
  Unknown,   // written, then the link or the session ended before any answer
};

// "accepted", "refused", "no answer", "not sent", "unknown".
const char* SubmitStatusName(TSubmitStatus Status);

struct TSubmitResult {
  std::uint64_t Id = 0;        // what Submit returned
  TSubmitStatus Status = TSubmitStatus::NotSent;
  TDateTime TimeStamp = 0;     // Accepted: the SMSC's time stamp (0 when its answer carried none)
  int ErrorCode = 0;           // Refused: the NAK's code
  std::string Text;            // Refused: the code's text; otherwise what happened, in plain words
  int Writes = 0;              // how often the frame went on the wire
  int Repeats = 0;             // writes repeated because an answer did not come in time
  int Throttled = 0;           // throttling refusals before this end (each followed by a pause)
  std::uint32_t ElapsedMs = 0; // from the first write to this result
  // The recipient as written (AdC) and, when Accepted, the SMSC's time stamp as its ACK gave it
  // (DDMMYYhhmmss): a delivery notification (53) names the same two, so it can be matched to this
  // message whenever it arrives, before or after this result.
  std::string Recipient;
  std::string SCTS;
  // A repeat after a time-out is the only way one message is written twice with no refusal between:
  // the SMSC may then have received it twice.
  bool Repeated() const { return Repeats > 0; }
};

} // namespace tavrel
