// Whether the recipient an SMSC names in a submission's ACK is the one the submission was written to.
//
// The ACK of an operation 51 carries SM = "<recipient>:<SMSC time stamp>". SMSCs do not all echo AdC
// as written: some drop the international prefix, some put "+" in front, some use their own prefix.
// Both sides are read as one number by taking off at most one international prefix form ("+", "00",
// or the engine's SMT_INT_PREFIX; the longer where both fit) and comparing the digits that remain.
// A national number with its trunk "0" ("0151...") is not taken to be the international one
// ("49151..."): telling that needs the country's numbering plan, so the two stay different.
#pragma once

#include <string_view>

namespace tavrel {

// True when Echoed (the recipient an ACK names) is Sent (AdC as written) in another form, or when
// Echoed is empty (an SMSC that names no recipient names no other). IntPrefix: SMT_INT_PREFIX, may be
// empty.
bool SameRecipient(std::string_view Echoed, std::string_view Sent, std::string_view IntPrefix);

} // namespace tavrel
