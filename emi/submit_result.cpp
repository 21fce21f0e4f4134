#include "emi/submit_result.h"

namespace tavrel {

const char* SubmitStatusName(TSubmitStatus Status) {
  switch (Status) {
    case TSubmitStatus::Accepted: return "accepted";
    case TSubmitStatus::Refused: return "refused";
    case TSubmitStatus::NoAnswer: return "no answer";
    case TSubmitStatus::NotSent: return "not sent";
    case TSubmitStatus::Unknown: return "unknown";
  }
  return "unknown";
}

} // namespace tavrel
