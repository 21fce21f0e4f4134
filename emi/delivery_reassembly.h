// Deliveries (operation 52) that are parts of a long message, joined before the host sees them.
//
// A part is recognised by the concatenation element of the user data header in XSer (8- or 16-bit
// reference) and held per recipient, sender and reference until its set is complete; the set then
// becomes one 52 whose message field is the parts' fields joined in sequence order (NB counted again
// for MT 4) and whose header has lost its concatenation element. A set that cannot be joined (its parts
// differ in MT or data coding, or a text is not hexadecimal) and a set that is handed over incomplete
// (time-out, too many open sets, close) go to the host as the parts that came, as they came.
//
// Held parts are bounded in number of sets (the limits) and in bytes (MaxHeldBytes): past either, the
// oldest sets go over as their parts.
//
// The owner acknowledges every part when it arrives; this only decides what enters the backlog.
// Not thread-safe: the engine calls it under its receive lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emi/text/concat_reassembler.h"

namespace tavrel {

// The data string of the message joined from its parts' data strings (in sequence order): the first
// part's fields with the joined message field; nothing when the parts cannot be joined.
std::optional<std::string> JoinDeliveryParts(const std::vector<std::string>& PartData);

class TDeliveryReassembly {
public:
  // What enters the backlog: validated frame bodies, in the order the host is to see them.
  struct THandOver {
    std::vector<std::string> Bodies;
    std::size_t IncompleteSets = 0;  // sets handed over as their parts, without the rest
    std::size_t IncompleteParts = 0;
  };

  // Empties it and sets the limits (at the start of a session; the last one's close handed over
  // everything it held).
  void Restart(TReassemblyLimits Limits);

  // A received 52 (Body as validated, Data its data string). False when it is no part of a long
  // message: nothing is kept and the caller queues Body itself. True when it is one: Out holds the sets
  // it hands over (none while its set is incomplete), Duplicate whether it was dropped as a part
  // already held.
  bool Offer(const std::string& Body, std::uint8_t TRN, const std::string& Data, std::uint64_t NowMs,
             THandOver& Out, bool& Duplicate);
  // The sets whose first part came the time-out ago or longer.
  THandOver Expire(std::uint64_t NowMs);
  // Every set still open (at close).
  THandOver Flush();
  // When the oldest open set times out; nothing when none is open.
  std::optional<std::uint64_t> NextDeadlineMs() const { return FSets.NextDeadlineMs(); }
  std::size_t OpenSets() const { return FSets.OpenSets(); }
  std::size_t HeldBytes() const { return FHeldBytes; }

  // Far above what real parts take (a part is a few hundred bytes): only a peer sending huge frames as
  // parts meets it.
  static constexpr std::size_t MaxHeldBytes = 16 * 1024 * 1024;

private:
  struct TPart {
    std::uint8_t TRN = 0;
    std::string Body;
  };
  using TSets = TConcatReassembler<TPart>;
  void Add(std::vector<TSets::TSet>&& Sets, THandOver& Out);

  TSets FSets;
  std::size_t FHeldBytes = 0;  // the bodies of the parts held
};

} // namespace tavrel
