// Fuzz target: the joining of long deliveries (TDeliveryReassembly) with small limits. The input is a
// script: each step offers a 52 as an SMSC sends it (one of two recipients, a number or an
// alphanumeric sender, a concatenation element with an 8- or 16-bit reference, total and sequence
// that may be out of range, a port element beside it, MT 3 or MT 4 with DCS 04 or 08, a message that
// may not be hexadecimal), offers again a 52 offered before (the SMSC repeating it, with the same or
// another TRN), lets time pass and expires, or flushes; at the end everything is flushed. References
// are few, so that new messages reuse them while sets are held and lately handed over. Each new part's
// message field names the part (its number, then a length and that many octets) and its time stamp
// is its own, so that a joined message says which parts it was made of and no two new parts have the
// same content. The input is also given to JoinDeliveryParts as data strings.
//
// What must hold: nothing raises; only a repeat is ever dropped as a duplicate; every 52 offered that
// was not dropped comes out exactly once, as itself or inside one joined message, and a duplicate
// never does; a joined message holds all the parts of one set, in sequence order, and no
// concatenation element; no more sets are open than the limit, and what is held or remembered stays
// in its bounds; nothing is held or remembered after a flush.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "emi/delivery_reassembly.h"
#include "emi/format.h"
#include "emi/hex.h"
#include "emi/operation_fields.h"
#include "emi/text/udh.h"
#include "emi/text/xser.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Recipient, sender and the sender's type: two conversations share a sender, two a recipient.
const char* const kKeys[4][3] = {
    {"4477", "0612345678", ""},
    {"4477", "10D4F29C0E", "5039"},
    {"4478", "0612345678", ""},
    {"4478", "4915211111111", "1139"},
};

struct TOffered {
  std::string Body;
  std::tuple<int, std::uint16_t, bool, int> Set;  // conversation, reference, 16-bit, total
  int Sequence = 0;
  std::size_t Original = 0;  // the new part this one repeats; itself for a new part
  bool Duplicate = false;
  int Out = 0;  // times it came out
};

std::vector<TOffered> Offered;
std::multimap<std::string, std::size_t> ByBody;
std::multimap<std::size_t, std::size_t> Copies;  // a new part and its repeats, as offered

void Took(std::size_t id) {
  Check(id < Offered.size() && !Offered[id].Duplicate);
  ++Offered[id].Out;
}

// A part named in a joined message: the new part that the name says, or a repeat of it (the same
// message field), whichever has not come out yet.
void TookNamed(std::size_t original) {
  Check(original < Offered.size());
  for (auto [it, end] = Copies.equal_range(original); it != end; ++it)
    if (!Offered[it->second].Duplicate && Offered[it->second].Out == 0) return Took(it->second);
  Took(original);  // every copy is out already: this fails
}

// A joined message: its parts are named in its message field.
void TookJoined(const std::string& body) {
  const std::string data = DataString(body);
  const std::string octets = HexToStr(GetField(data, op5x::Msg));
  const TXSerText x = ReadXSerText(GetField(data, op5x::XSer));
  TConcatInfo c;
  Check(x.Valid && !FindConcat(x.Udh, c));
  std::vector<std::size_t> parts;
  for (std::size_t at = 0; at < octets.size();) {
    Check(at + 3 <= octets.size());
    parts.push_back(static_cast<unsigned char>(octets[at]) * 256u + static_cast<unsigned char>(octets[at + 1]));
    at += 3 + static_cast<unsigned char>(octets[at + 2]);
    Check(at <= octets.size());
  }
  Check(parts.size() >= 2);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TookNamed(parts[i]);
    const TOffered& p = Offered[parts[i]];
    Check(p.Set == Offered[parts[0]].Set && p.Sequence == static_cast<int>(i + 1));
    Check(std::get<3>(p.Set) == static_cast<int>(parts.size()));
  }
}

void TookAll(const TDeliveryReassembly::THandOver& h) {
  Check(h.IncompleteParts >= h.IncompleteSets && h.IncompleteParts <= h.Bodies.size());
  for (const std::string& body : h.Bodies) {
    bool found = false;
    for (auto [it, end] = ByBody.equal_range(body); it != end && !found; ++it)
      if (!Offered[it->second].Duplicate && Offered[it->second].Out == 0) {
        Took(it->second);
        found = true;
      }
    if (!found) TookJoined(body);
  }
}

std::string NewPart(FuzzedDataProvider& in, std::size_t id, TOffered& p) {
  const int key = in.ConsumeIntegralInRange(0, 3);
  const bool ref16 = in.ConsumeBool();
  const std::uint16_t ref = static_cast<std::uint16_t>(in.ConsumeIntegralInRange(0, 2) + (ref16 ? 0x1200 : 0));
  const int total = in.ConsumeIntegralInRange(0, 4);
  const int seq = in.ConsumeIntegralInRange(0, 4);
  p.Set = {key, ref, ref16, total};
  p.Sequence = seq;
  p.Original = id;

  std::string udh;
  if (in.ConsumeIntegralInRange(0, 3) == 0) udh += std::string("\x05\x04\x0B\x84\x23\xF0", 6);  // ports
  if (ref16) udh += std::string{'\x08', '\x04', static_cast<char>(ref >> 8), static_cast<char>(ref & 0xFF)};
  else udh += std::string{'\x00', '\x03', static_cast<char>(ref)};
  udh += static_cast<char>(total);
  udh += static_cast<char>(seq);
  udh.insert(udh.begin(), static_cast<char>(udh.size()));

  std::string payload = in.ConsumeRandomLengthString(12);
  std::string octets{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), static_cast<char>(payload.size())};
  octets += payload;

  std::vector<std::string> f(op5x::Count);
  f[op5x::AdC] = kKeys[key][0];
  f[op5x::OAdC] = kKeys[key][1];
  f[op5x::OTOA] = kKeys[key][2];
  f[op5x::SCTS] = std::to_string(id);  // every body its own
  std::vector<TXSerItem> xser{{XSerUdh, udh}};
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      f[op5x::MT] = "3";
      break;
    case 1:
      xser.push_back({XSerDcs, "\x08"});
      [[fallthrough]];
    default:
      if (xser.size() == 1) xser.push_back({XSerDcs, "\x04"});
      f[op5x::MT] = "4";
      f[op5x::NB] = std::to_string(octets.size() * 8);
  }
  f[op5x::Msg] = StrToHex(octets);
  if (in.ConsumeIntegralInRange(0, 7) == 0) f[op5x::Msg] += "Z";  // not hexadecimal: never joined
  f[op5x::XSer] = BuildXSer(xser);
  return FrameBody(52, static_cast<std::uint8_t>(id % 100), 0, JoinFields(f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Offered.clear();
  ByBody.clear();
  Copies.clear();

  // Data strings straight from the input.
  std::vector<std::string> raw;
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) raw.push_back(in.ConsumeRandomLengthString(300));
  JoinDeliveryParts(raw);

  TReassemblyLimits limits;
  limits.MaxOpenSets = in.ConsumeIntegralInRange<std::size_t>(1, 4);
  limits.TimeoutMs = in.ConsumeIntegralInRange<std::uint64_t>(1, 200);
  TDeliveryReassembly r;
  r.Restart(limits);
  std::uint64_t now = 0;

  while (in.remaining_bytes() > 0 && Offered.size() < 0xFFFF) {
    const int step = in.ConsumeIntegralInRange(0, 15);
    if (step < 12) {
      const std::size_t id = Offered.size();
      Offered.emplace_back();
      if (step < 9 || id == 0) {
        Offered[id].Body = NewPart(in, id, Offered[id]);
      } else {
        // A repeat: the body of one offered before, under its own TRN or the same.
        const std::size_t of = in.ConsumeIntegralInRange<std::size_t>(0, id - 1);
        Offered[id] = Offered[of];
        Offered[id].Duplicate = false;
        Offered[id].Out = 0;
        if (in.ConsumeBool()) {
          char trn[3];
          std::snprintf(trn, sizeof trn, "%02u", static_cast<unsigned>(id % 100));
          Offered[id].Body.replace(0, 2, trn);
        }
      }
      Copies.emplace(Offered[id].Original, id);
      ByBody.emplace(Offered[id].Body, id);
      now += in.ConsumeIntegralInRange(0, 3);
      TDeliveryReassembly::THandOver h;
      bool duplicate = false;
      const std::string& body = Offered[id].Body;
      const auto trn = static_cast<std::uint8_t>(std::atoi(body.substr(0, 2).c_str()));
      if (!r.Offer(body, trn, DataString(body), now, h, duplicate)) {
        Check(!duplicate && h.Bodies.empty());
        Took(id);  // no part: the caller queues it as it is
        continue;
      }
      Check(!duplicate || Offered[id].Original != id);
      Offered[id].Duplicate = duplicate;
      TookAll(h);
    } else if (step < 15) {
      now += in.ConsumeIntegralInRange(0, 250);
      TookAll(r.Expire(now));
    } else {
      TookAll(r.Flush());
      Check(r.OpenSets() == 0 && r.HeldBytes() == 0 && r.RememberedBytes() == 0);
    }
    Check(r.OpenSets() <= limits.MaxOpenSets && r.HeldBytes() <= TDeliveryReassembly::MaxHeldBytes &&
          r.RememberedBytes() <= TDeliveryReassembly::MaxRememberedBytes);
  }
  TookAll(r.Flush());
  Check(r.OpenSets() == 0 && r.HeldBytes() == 0 && r.RememberedBytes() == 0);
  for (const TOffered& p : Offered) Check(p.Out == (p.Duplicate ? 0 : 1));
  return 0;
}
