// How one submission of the windowed submitter ended. Every message submitted gets exactly one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// How one part of a message the text layer split ended, in the same terms as a whole message.
struct TSubmitPartResult {
  TSubmitStatus Status = TSubmitStatus::NotSent;
  TDateTime TimeStamp = 0;
  int ErrorCode = 0;
  std::string Text;
  std::string SCTS;            // Accepted: the part's time stamp as its ACK gave it (its notification names it)
  int Writes = 0;
  int Repeats = 0;
  int Throttled = 0;
};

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
  // A message the text layer split into concatenated parts: each part's own end, in part order (the
  // fields above then sum the parts' writes, repeats and throttling refusals, TimeStamp and SCTS are
  // the first part's, ErrorCode the first refused part's and Text names the parts that failed).
  // Empty for a message that went out as one operation.
  //   Accepted  every part was accepted
  //   Refused   some part was refused (the others may have been accepted: they are not sent again)
  //   NotSent   no part was written
  //   NoAnswer  the parts not accepted were never answered
  //   Unknown   otherwise: some part may or may not have reached the SMSC
  std::vector<TSubmitPartResult> Parts;
  // A repeat after a time-out is the only way one message is written twice with no refusal between:
  // the SMSC may then have received it twice.
  bool Repeated() const { return Repeats > 0; }
};

// The text of a message (or part) whose frame never left, or waited to be sent again after a
// throttling refusal, when the link broke.
extern const char kNotSentLinkLost[];
// Not sent, every part of it, because the link broke: the SMSC took nothing of it, so a new session
// may send it as if it were new.
bool NotSentForALostLink(const TSubmitResult& Result);

// Fills a split message's result from its Parts (all of them ended): the status by the rules above,
// the sums, the first part's time stamp, and a text naming each part that was not accepted, e.g.
// "part 2/3 refused: 24-Message too long".
void SummarizeParts(TSubmitResult& Result);

} // namespace tavrel
