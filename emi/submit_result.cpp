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

const char kNotSentLinkLost[] = "not sent: the link to the SMSC was lost";

bool NotSentForALostLink(const TSubmitResult& R) {
  // NotSent already says the SMSC took nothing of it: never written, or written and refused for
  // throttling only (a write that went unanswered makes it Unknown).
  const auto lost = [](TSubmitStatus Status, const std::string& Text) {
    return Status == TSubmitStatus::NotSent && Text.rfind(kNotSentLinkLost, 0) == 0;
  };
  if (R.Parts.empty()) return lost(R.Status, R.Text);
  for (const auto& p : R.Parts)
    if (!lost(p.Status, p.Text)) return false;
  return true;
}

void SummarizeParts(TSubmitResult& R) {
  const std::size_t n = R.Parts.size();
  if (n == 0) return;
  std::size_t accepted = 0, refused = 0, notSent = 0, noAnswer = 0;
  R.Writes = R.Repeats = R.Throttled = 0;
  R.ErrorCode = 0;
  R.Text.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const TSubmitPartResult& p = R.Parts[i];
    R.Writes += p.Writes;
    R.Repeats += p.Repeats;
    R.Throttled += p.Throttled;
    switch (p.Status) {
      case TSubmitStatus::Accepted: ++accepted; continue;
      case TSubmitStatus::Refused:
        if (refused++ == 0) R.ErrorCode = p.ErrorCode;
        break;
      case TSubmitStatus::NotSent: ++notSent; break;
      case TSubmitStatus::NoAnswer: ++noAnswer; break;
      case TSubmitStatus::Unknown: break;
    }
    if (!R.Text.empty()) R.Text += "; ";
    R.Text += "part " + std::to_string(i + 1) + "/" + std::to_string(n) + " " + SubmitStatusName(p.Status);
    // A part's own text may already say "not sent: ..."; the status is named once.
    std::string why = p.Text;
    const std::string prefix = std::string(SubmitStatusName(p.Status)) + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    if (!why.empty()) R.Text += ": " + why;
  }
  if (accepted == n) R.Status = TSubmitStatus::Accepted;
  else if (refused > 0) R.Status = TSubmitStatus::Refused;
  else if (notSent == n) R.Status = TSubmitStatus::NotSent;
  else if (noAnswer + accepted == n) R.Status = TSubmitStatus::NoAnswer;
  else R.Status = TSubmitStatus::Unknown;  // a part unknown, or parts accepted and others never written
  const TSubmitPartResult& first = R.Parts.front();
  R.TimeStamp = first.Status == TSubmitStatus::Accepted ? first.TimeStamp : 0;
  R.SCTS = first.Status == TSubmitStatus::Accepted ? first.SCTS : std::string();
  if (R.Status == TSubmitStatus::NotSent) R.Text = first.Text;  // the same reason for every part
}

} // namespace tavrel
