#include "emi/recipient_match.h"

namespace tavrel {

namespace {

bool StartsWith(std::string_view S, std::string_view Prefix) {
  return !Prefix.empty() && S.substr(0, Prefix.size()) == Prefix;
}

// The number without one international prefix form: "+", else the longer of IntPrefix and "00"
// that S starts with. A prefix "0" must not take the first zero of "00" and leave "0..." behind.
std::string_view WithoutIntPrefix(std::string_view S, std::string_view IntPrefix) {
  if (StartsWith(S, "+")) return S.substr(1);
  std::size_t cut = 0;
  if (StartsWith(S, IntPrefix)) cut = IntPrefix.size();
  if (StartsWith(S, "00") && cut < 2) cut = 2;
  return S.substr(cut);
}

} // namespace

bool SameRecipient(std::string_view Echoed, std::string_view Sent, std::string_view IntPrefix) {
  if (Echoed.empty()) return true;
  const std::string_view echoed = WithoutIntPrefix(Echoed, IntPrefix);
  // A prefix alone names no number.
  return !echoed.empty() && echoed == WithoutIntPrefix(Sent, IntPrefix);
}

} // namespace tavrel
