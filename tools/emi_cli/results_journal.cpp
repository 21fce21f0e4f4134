#include "tools/emi_cli/results_journal.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "emi/text/unicode.h"
#include "platform/exceptions.h"

namespace tavrel::cli {

namespace {

// At most kMaxJournalTextOctets of Text, cut at a character's start, on one line: every record stays
// on its line, so that a line a crash cut short never takes the next run's lines with it.
std::string Cut(const std::string& Text) {
  std::string out = Text.size() <= kMaxJournalTextOctets
                        ? Text
                        : std::string(Utf8Prefix(Text, kMaxJournalTextOctets - 3)) + "...";
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

} // namespace

void TResultsJournal::Add(long Line, const std::string& Recipient, const std::string& Result,
                          const std::string& Detail, const std::string& Text) {
  FPending += std::to_string(Line);
  FPending += ',';
  FPending += CsvField(Cut(Recipient));
  FPending += ',';
  FPending += Result;
  FPending += ',';
  FPending += CsvField(Cut(Detail));
  FPending += ',';
  FPending += CsvField(Cut(Text));
  FPending += '\n';
}

void TResultsJournal::Flush() {
  if (!FDurable && FPending.size() < (64u << 10)) return;
  if (!FPending.empty()) {
    // Cleared first: what failed to go out is not tried again behind a later line.
    std::string bytes;
    bytes.swap(FPending);
    FFile.Write(bytes);
  }
  if (FDurable) FFile.SyncIfDue();
}

void TResultsJournal::Finish() {
  if (!FPending.empty()) {
    std::string bytes;
    bytes.swap(FPending);
    FFile.Write(bytes);
  }
  if (FDurable) FFile.Sync();
}

TJournalState StateOf(const TJournalEntry& E) {
  if (E.Result == "accepted" || E.Result == "refused" || E.Result == "bad input") return TJournalState::Done;
  if (E.Result == "not sent") return TJournalState::Unsent;
  return TJournalState::Unknown;  // sent, unknown, no answer
}

std::map<long, TJournalEntry> ReadJournal(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw Exception("cannot read the results file '" + Path + "' to resume from");
  return ReadJournal(in, Path);
}

std::map<long, TJournalEntry> ReadJournal(std::istream& in, const std::string& Path) {
  TCsvReader csv(in, kMaxJournalRecordOctets, false);
  std::vector<std::string> f;
  long fileLine = 0;
  std::string reason;
  std::map<long, TJournalEntry> entries;
  bool header = false;
  for (;;) {
    const auto kind = csv.Next(f, fileLine, reason);
    if (kind == TCsvReader::TRecord::End) break;
    if (kind == TCsvReader::TRecord::Bad || (f.size() == 1 && f[0].empty())) continue;  // a line cut by a crash
    if (!header) {
      std::string joined;
      for (std::size_t i = 0; i < f.size(); ++i) joined += (i ? "," : "") + f[i];
      if (joined != kResultsHeader)
        throw Exception("'" + Path + "' is not a results file of submit-file (its first line is not \"" +
                        kResultsHeader + "\")");
      header = true;
      continue;
    }
    long line = 0;
    try {
      line = f.size() == 5 ? std::stol(f[0]) : 0;
    } catch (const std::exception&) {
    }
    if (line <= 0) continue;  // a line cut by a crash
    TJournalEntry& e = entries[line];
    const std::string& result = f[2];
    if (result == "sent") {
      e.Recipient = f[1];
      e.Fingerprint = f[3];
      e.Result = result;
    } else if (result == "delivered" || result == "not delivered" || result == "no notification") {
      e.Notified = true;
    } else if (result == "buffered") {
    } else {
      if (e.Recipient.empty()) e.Recipient = f[1];
      e.Result = result;
      if (result == "accepted") {
        e.Stamp = f[3];
        e.PartStamps = ReadPartStamps(f[4]);
      }
    }
  }
  if (!header) throw Exception("'" + Path + "' is empty: there is nothing to resume");
  return entries;
}

namespace {
constexpr const char* kPartsAcceptedAt = " parts accepted at ";
}

std::string PartStampsText(const std::vector<std::string>& Stamps) {
  std::string text = std::to_string(Stamps.size()) + kPartsAcceptedAt;
  for (std::size_t i = 0; i < Stamps.size(); ++i) text += (i ? ", " : "") + Stamps[i];
  return text;
}

std::vector<std::string> ReadPartStamps(const std::string& Text) {
  const std::size_t at = Text.find(kPartsAcceptedAt);
  long count = 0;
  try {
    count = at == std::string::npos || at == 0 ? 0 : std::stol(Text.substr(0, at));
  } catch (const std::exception&) {
  }
  if (count < 2 || count > 255) return {};
  // The list ends at the text's end or at a note after "; ".
  const std::size_t from = at + std::string(kPartsAcceptedAt).size();
  const std::size_t end = Text.find(';', from);
  const std::string list = Text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  std::vector<std::string> stamps;
  for (std::size_t p = 0;;) {
    const std::size_t comma = list.find(", ", p);
    stamps.push_back(list.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
    if (comma == std::string::npos) break;
    p = comma + 2;
  }
  if (static_cast<long>(stamps.size()) != count) return {};
  return stamps;
}

std::string MessageFingerprint(const TCsvMessage& M) {
  // FNV-1a, 64 bits: enough to tell one campaign's input from another's.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](const std::string& s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xFF;
    h *= 1099511628211ull;
  };
  mix(M.Recipient);
  mix(M.Sender);
  mix(M.Text);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

} // namespace tavrel::cli
