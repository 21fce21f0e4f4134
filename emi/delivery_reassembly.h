// Deliveries (operation 52) that are parts of a long message, joined before the host sees them.
//
// A part is recognised by the concatenation element of the user data header in XSer (8- or 16-bit
// reference) and held per recipient, sender and reference until its set is complete; the set then
// becomes one 52 whose message field is the parts' fields joined in sequence order (NB counted again
// for MT 4) and whose header has lost its concatenation element. A set that cannot be joined (its parts
// differ in MT or data coding, or a text is not hexadecimal) and a set that is handed over incomplete
// (time-out, too many open sets, close) go to the host as the parts that came, as they came.
//
// An SMSC reuses a reference within minutes (with 8-bit references, in any busy conversation), so a
// part is told apart by its content too: its message, MT, NB, XSer and time stamp. A part with the
// position and content of one held, or of one in a set handed over less than the time-out ago, is the
// SMSC sending it again (our acknowledgement lost) and is dropped; any other part is new. A new part at
// a position its set already holds with other content starts a new message under that reference: the
// held set goes over as its parts. Every part that is not dropped so reaches the host.
//
// Held parts are bounded in number of sets (the limits) and in bytes (MaxHeldBytes): past either, the
// oldest sets go over as their parts. Sets handed over are remembered (as the content hashes of their
// parts) for the time-out, for no more sets than the limit and within MaxRememberedBytes.
//
// The owner acknowledges every part when it arrives; this only decides what enters the backlog.
// Not thread-safe: the engine calls it under its receive lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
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
    std::size_t ReusedSets = 0;  // of IncompleteSets: those a new message under their reference ended
  };

  // Empties it and sets the limits (at the start of a session; the last one's close handed over
  // everything it held).
  void Restart(TReassemblyLimits Limits);

  // A received 52 (Body as validated, Data its data string). False when it is no part of a long
  // message: nothing is kept and the caller queues Body itself. True when it is one: Out holds the sets
  // it hands over (none while its set is incomplete), Duplicate whether it was dropped as the same part
  // (position and content) as one held or lately handed over. A joined message carries the TRN of its
  // first part.
  bool Offer(const std::string& Body, std::uint8_t TRN, const std::string& Data, std::uint64_t NowMs,
             THandOver& Out, bool& Duplicate);
  // The sets whose first part came the time-out ago or longer.
  THandOver Expire(std::uint64_t NowMs);
  // Every set still open (at close).
  THandOver Flush();
  // When the oldest open set times out; nothing when none is open.
  std::optional<std::uint64_t> NextDeadlineMs() const;
  std::size_t OpenSets() const { return FOpen.size(); }
  std::size_t HeldBytes() const { return FHeldBytes; }
  std::size_t RememberedBytes() const { return FDoneBytes; }

  // Far above what real parts take (a part is a few hundred bytes): only a peer sending huge frames as
  // parts meets it.
  static constexpr std::size_t MaxHeldBytes = 16 * 1024 * 1024;
  // What sets handed over may take to be remembered (a few dozen bytes a part): past it, the oldest
  // are forgotten early, and a part of theirs sent again would reach the host twice, never be lost.
  static constexpr std::size_t MaxRememberedBytes = 4 * 1024 * 1024;

private:
  // The conversation (recipient, sender, sender's type), the reference, whether 16-bit, the total.
  using TSetKey = std::tuple<std::string, std::uint16_t, bool, std::uint8_t>;
  struct TPart {
    std::uint8_t TRN = 0;
    std::string Body;
    std::uint64_t Content = 0;
  };
  struct TOpen {
    std::vector<std::optional<TPart>> Parts;  // by sequence - 1
    std::uint8_t Received = 0;
    std::uint64_t StartMs = 0;
    std::uint64_t Order = 0;
  };
  struct TSeen {
    std::uint8_t Sequence = 0;
    std::uint64_t Content = 0;
  };
  struct TDone {
    TSetKey Key;
    std::vector<TSeen> Parts;  // those that came
    std::uint64_t AtMs = 0;
    std::size_t Bytes = 0;  // what it counts in FDoneBytes
  };
  using TOpenIt = std::map<TSetKey, TOpen>::iterator;

  bool Remembered(const TSetKey& Key, std::uint8_t Sequence, std::uint64_t Content) const;
  void HandOver(TOpenIt It, std::uint64_t NowMs, bool Remember, THandOver& Out);
  void HandOverOldest(std::uint64_t NowMs, THandOver& Out);
  void ForgetDone(std::uint64_t NowMs);
  void ForgetOldestDone();

  TReassemblyLimits FLimits;
  std::map<TSetKey, TOpen> FOpen;
  std::map<std::uint64_t, TSetKey> FByAge;            // open sets by arrival of their first part
  std::map<std::uint64_t, TDone> FDone;               // sets handed over lately, by when
  std::multimap<TSetKey, std::uint64_t> FDoneByKey;   // FDone's entries by set
  std::uint64_t FNextOrder = 0;
  std::size_t FHeldBytes = 0;  // the bodies of the parts held
  std::size_t FDoneBytes = 0;  // what FDone takes, roughly
};

} // namespace tavrel
