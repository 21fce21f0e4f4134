/*
 * Writes the results journal, reads it back and ties its "sent" lines to input messages. Add
 * queues records in memory, and Flush or Finish hands them to the file. ReadJournal replays the
 * records in file order into one entry per input line, later ones overriding earlier ones, and
 * StateOf and FinalState interpret the entry. TJournalKey::Make has to run before keyed
 * fingerprints are written; Load gets the same key back, and SameMessage checks a stored
 * fingerprint against a message.
 */
#include "tools/emi_cli/results_journal.h"

#include <cstdio>
#include <vector>

#include "emi/text/unicode.h"
#include "platform/exceptions.h"

namespace tavrel::cli {

namespace {

// Appends the field at most kMaxJournalTextOctets long, cut at a character's start, on one line
// (line breaks as blanks), quoted as CsvField quotes it: every record stays on its line, so that a
// line a crash cut short never takes the next run's lines with it. Appended in place: the journal
// writes several fields for every message.
void AppendField(std::string& Out, const std::string& Text) {
  const bool cut = Text.size() > kMaxJournalTextOctets;
  // The three octets held back are for the ellipsis: 8189 of text and 3 of dots make 8192.
  const std::string_view text = cut ? Utf8Prefix(Text, kMaxJournalTextOctets - 3) : std::string_view(Text);
  const std::string_view ellipsis = cut ? "..." : "";
  // Most of the work is skipped when nothing needs changing; otherwise the part before the first
  // special character is still copied in one go.
  const std::size_t special = text.find_first_of(",\"\r\n");
  if (special == std::string_view::npos) {
    Out += text;
    Out += ellipsis;
    return;
  }
  // Line breaks alone need no quotes, as they become blanks. A field a"b goes out as "a""b".
  const bool quoted = text.find_first_of(",\"") != std::string_view::npos;
  if (quoted) Out += '"';
  Out += text.substr(0, special);
  for (char c : text.substr(special)) {
    if (c == '"') Out += '"';
    Out += c == '\r' || c == '\n' ? ' ' : c;
  }
  // Added before the closing quote, so the dots belong to the field.
  Out += ellipsis;
  if (quoted) Out += '"';
}

} // namespace

// Result is written as it stands, so it must hold no comma, quote or line break. The other three
// fields, at 8192 octets with each quote doubled, come to 49152 at worst, which leaves the record
// inside the reader's limit of 65536.
void TResultsJournal::Add(long Line, const std::string& Recipient, const std::string& Result,
                          const std::string& Detail, const std::string& Text) {
  FPending += std::to_string(Line);
  FPending += ',';
  AppendField(FPending, Recipient);
  FPending += ',';
  FPending += Result;
  FPending += ',';
  AppendField(FPending, Detail);
  FPending += ',';
  AppendField(FPending, Text);
  FPending += '\n';
}

void TResultsJournal::Flush() {
  // A journal that is not durable waits for 64 KiB, so what is queued below that stays in memory
  // until Finish.
  if (!FDurable && FPending.size() < (64u << 10)) return;
  if (!FPending.empty()) {
    // Cleared first: what failed to go out is not tried again behind a later line.
    std::string bytes;
    bytes.swap(FPending);
    FFile.Write(bytes);
  }
  // Asked even when nothing was queued, so that bytes from an earlier call still get their sync.
  if (FDurable) FFile.SyncIfDue();
}

// Writes whatever is left, however little, and syncs without asking whether it is due. Leaving
// this call out would lose the tail of a journal that is not durable.
void TResultsJournal::Finish() {
  if (!FPending.empty()) {
    std::string bytes;
    bytes.swap(FPending);
    FFile.Write(bytes);
  }
  if (FDurable) FFile.Sync();
}

// Goes by the submission result and ignores Notice. An empty or unlisted result counts as Unknown,
// so it is not taken for a line that was never written.
TJournalState StateOf(const TJournalEntry& E) {
  if (E.Result == "accepted" || E.Result == "refused" || E.Result == "bad input") return TJournalState::Done;
  if (E.Result == "not sent") return TJournalState::Unsent;
  return TJournalState::Unknown;  // sent, unknown, no answer
}

bool IsNotificationResult(const std::string& R) {
  return R == "buffered" || R == "delivered" || R == "not delivered" || R == "no notification";
}

std::string FinalState(const TJournalEntry& E) {
  // "accepted" followed by "delivered" reads as "delivered"; without a notification, "no answer"
  // stays "no answer".
  if (!E.Notice.empty()) return E.Notice;
  return E.Result == "sent" ? "unknown" : E.Result;
}

std::map<long, TJournalEntry> ReadJournal(const std::string& Path) {
  TPrivateFile file(Path, TPrivateOpen::Read, "the results file");
  TPrivateFileReader buffer(file);
  std::istream in(&buffer);
  auto entries = ReadJournal(in, Path);
  // To the stream a failed read looks like the end of the file. Without this check the entries
  // read so far would pass for the whole journal.
  if (buffer.Failed()) throw EOutputFile(buffer.Error());
  return entries;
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
    // A blank line arrives as one empty field and is passed over as well.
    if (kind == TCsvReader::TRecord::Bad || (f.size() == 1 && f[0].empty())) continue;  // a line cut by a crash
    if (!header) {
      std::string joined;
      // The fields are joined again so that the first readable record can be compared with both
      // known headers.
      for (std::size_t i = 0; i < f.size(); ++i) joined += (i ? "," : "") + f[i];
      if (joined != kResultsHeader && joined != kOldResultsHeader)
        throw Exception("'" + Path + "' is not a results file of submit-file (its first line is not \"" +
                        kResultsHeader + "\")");
      header = true;
      continue;
    }
    long line = 0;
    try {
      // A wrong number of fields gives 0, and a number that does not parse leaves 0. Both are
      // dropped before entries[line] could create an entry for them.
      line = f.size() == 5 ? std::stol(f[0]) : 0;
    } catch (const std::exception&) {
    }
    if (line <= 0) continue;  // a line cut by a crash
    TJournalEntry& e = entries[line];
    const std::string& result = f[2];
    if (result == "sent") {
      // Written (again): what an earlier attempt ended with is no longer the line's state.
      e.Recipient = f[1];
      // On a "sent" line the fourth column holds the fingerprint, not a detail, so it must not
      // reach Detail.
      e.Fingerprint = f[3];
      e.Result = result;
      e.Notice.clear();
      e.Detail.clear();
      e.Note.clear();
    } else if (result == "buffered") {
      // With "delivered" read first, a later "buffered" changes nothing; one "buffered" may
      // replace another.
      if (!e.Notice.empty() && e.Notice != "buffered") continue;  // a final one came first
      e.Notice = result;
      e.Detail = f[3];
      e.Note = f[4];
    } else if (IsNotificationResult(result)) {
      e.Notified = true;
      e.Notice = result;
      e.Detail = f[3];
      e.Note = f[4];
    } else {
      // A "bad input" line has no "sent" line before it, so its recipient is taken from here.
      if (e.Recipient.empty()) e.Recipient = f[1];
      e.Result = result;
      e.Detail = f[3];
      e.Note = f[4];
      if (result == "accepted") {
        // Kept apart from Detail and Note, which a later notification line overwrites.
        e.Stamp = f[3];
        e.PartStamps = ReadPartStamps(f[4]);
      }
    }
  }
  // A file with just its header passes and gives an empty map.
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

// Undoes PartStampsText: "3 parts accepted at A, B, C; more" gives A, B and C. Text without the
// phrase, or without a number before it, leaves the count at 0 and returns an empty list.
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
  // A count of 3 with two stamps behind it gives an empty list, so a caller never gets some of the
  // parts as if they were all.
  if (static_cast<long>(stamps.size()) != count) return {};
  return stamps;
}

std::string UnkeyedFingerprint(const TCsvMessage& M) {
  // FNV-1a, 64 bits.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](const std::string& s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    // Marks the end of each field with an octet UTF-8 never uses, so recipient 12 with sender 3 is
    // hashed differently from 1 with 23. Changing the mark or the field order would stop existing
    // fingerprints from matching.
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

namespace {

// Overwritten where the compiler cannot leave the store out as dead.
void Wipe(void* Data, std::size_t Size) {
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(Data);
  while (Size-- > 0) *p++ = 0;
}

std::string Hex(const std::uint8_t* Data, std::size_t Size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < Size; ++i) {
    out += kDigits[Data[i] >> 4];
    out += kDigits[Data[i] & 15];
  }
  return out;
}

// Takes capitals too, although Hex writes small letters; -1 marks anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

TJournalKey::~TJournalKey() { Wipe(FBytes.data(), FBytes.size()); }

std::string TJournalKey::Fingerprint(const TCsvMessage& M) const {
  // Each field with its length before it (8 octets, big-endian): no two messages give the same bytes.
  char sizes[3][8];
  const std::string* fields[] = {&M.Recipient, &M.Sender, &M.Text};
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 8; ++i) sizes[f][i] = static_cast<char>(std::uint64_t(fields[f]->size()) >> (56 - 8 * i));
  const auto mac = FMac.Mac({{sizes[0], 8}, M.Recipient, {sizes[1], 8}, M.Sender, {sizes[2], 8}, M.Text});
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[32];
  // The first 16 octets of the hash give 32 digits. The buffer has no closing zero, so it is
  // appended by its size, which makes 35 characters with the prefix.
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[mac[i] >> 4];
    text[2 * i + 1] = kDigits[mac[i] & 15];
  }
  std::string out;
  out.reserve(3 + sizeof text);
  out += kKeyedFingerprintPrefix;
  out.append(text, sizeof text);
  return out;
}

// Replaces a key file already there, after which fingerprints made with the former key no longer
// match. Call it for a new journal and use Load to resume one.
TJournalKey TJournalKey::Make(const std::string& ResultsPath) {
  std::array<std::uint8_t, kSize> bytes;
  RandomBytes(bytes.data(), bytes.size());
  TJournalKey key(bytes);
  Wipe(bytes.data(), bytes.size());
  TPrivateFile file(PathFor(ResultsPath), TPrivateOpen::Replace, "the key file");
  std::string text = Hex(key.FBytes.data(), key.FBytes.size()) + "\n";
  // The hexadecimal copy is wiped on failure as well, before the error goes on to the caller.
  try {
    file.Write(text);
    file.Sync();
  } catch (...) {
    Wipe(text.data(), text.size());
    throw;
  }
  Wipe(text.data(), text.size());
  file.SyncFolder();
  return key;
}

TJournalKey TJournalKey::Load(const std::string& ResultsPath) {
  const std::string path = PathFor(ResultsPath);
  TPrivateFile file(path, TPrivateOpen::Read, "the key file");
  // 67 octets: 64 digits, a line end of up to two, and one more so that a file that is too long
  // shows up as such.
  char text[2 * kSize + 3];
  std::size_t size = 0;
  // A read may return less than was asked for, so it goes on until the buffer is full or nothing
  // more comes.
  for (std::size_t n; size < sizeof text && (n = file.Read(text + size, sizeof text - size)) > 0;) size += n;
  while (size > 2 * kSize && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  std::array<std::uint8_t, kSize> bytes{};
  bool ok = size == 2 * kSize;
  for (std::size_t i = 0; ok && i < kSize; ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  Wipe(text, sizeof text);
  // Built before the check on ok, so that both local copies are already wiped when the exception
  // leaves; the destructor then wipes the key's own bytes.
  TJournalKey key(bytes);
  Wipe(bytes.data(), bytes.size());
  // What it holds is never quoted back: it is the key, or most of it.
  if (!ok) throw Exception("the key file '" + path + "' holds no key (64 hexadecimal digits)");
  return key;
}

bool IsKeyedFingerprint(const std::string& F) { return F.rfind(kKeyedFingerprintPrefix, 0) == 0; }

// The prefix decides which hash is used. The length test makes an empty fingerprint match no
// message.
bool SameMessage(const std::string& F, const TCsvMessage& M, const TJournalKey* Key) {
  if (IsKeyedFingerprint(F)) return Key != nullptr && F == Key->Fingerprint(M);
  return F.size() == 16 && F == UnkeyedFingerprint(M);
}

} // namespace tavrel::cli
