#include "tools/emi_cli/results_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

bool IsNotificationResult(const std::string& R) {
  return R == "buffered" || R == "delivered" || R == "not delivered" || R == "no notification";
}

std::string FinalState(const TJournalEntry& E) {
  if (!E.Notice.empty()) return E.Notice;
  return E.Result == "sent" ? "unknown" : E.Result;
}

std::map<long, TJournalEntry> ReadJournal(const std::string& Path) {
  TPrivateFile file(Path, TPrivateOpen::Read, "the results file");
  TPrivateFileReader buffer(file);
  std::istream in(&buffer);
  auto entries = ReadJournal(in, Path);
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
    if (kind == TCsvReader::TRecord::Bad || (f.size() == 1 && f[0].empty())) continue;  // a line cut by a crash
    if (!header) {
      std::string joined;
      for (std::size_t i = 0; i < f.size(); ++i) joined += (i ? "," : "") + f[i];
      if (joined != kResultsHeader && joined != kOldResultsHeader)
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
      // Written (again): what an earlier attempt ended with is no longer the line's state.
      e.Recipient = f[1];
      e.Fingerprint = f[3];
      e.Result = result;
      e.Notice.clear();
      e.Detail.clear();
      e.Note.clear();
    } else if (result == "buffered") {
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
      if (e.Recipient.empty()) e.Recipient = f[1];
      e.Result = result;
      e.Detail = f[3];
      e.Note = f[4];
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

std::string UnkeyedFingerprint(const TCsvMessage& M) {
  // FNV-1a, 64 bits.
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

namespace {

// SHA-256 (FIPS 180-4).
class TSha256 {
public:
  void Add(const std::uint8_t* Data, std::size_t Size) {
    FLength += Size;
    while (Size > 0) {
      const std::size_t n = std::min(Size, sizeof FBlock - FUsed);
      std::memcpy(FBlock + FUsed, Data, n);
      FUsed += n;
      Data += n;
      Size -= n;
      if (FUsed == sizeof FBlock) {
        Compress();
        FUsed = 0;
      }
    }
  }
  void Add(const std::string& Data) { Add(reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size()); }
  std::array<std::uint8_t, 32> Finish() {
    const std::uint64_t bits = FLength * 8;
    const std::uint8_t one = 0x80, zero = 0;
    Add(&one, 1);
    while (FUsed != 56) Add(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Add(length, 8);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(FState[i / 4] >> (24 - 8 * (i % 4)));
    std::memset(FBlock, 0, sizeof FBlock);
    return out;
  }

private:
  static std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(FBlock[4 * i]) << 24 | std::uint32_t(FBlock[4 * i + 1]) << 16 |
             std::uint32_t(FBlock[4 * i + 2]) << 8 | FBlock[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4], f = FState[5],
                  g = FState[6], h = FState[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
    FState[4] += e;
    FState[5] += f;
    FState[6] += g;
    FState[7] += h;
  }

  std::uint32_t FState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint8_t FBlock[64] = {};
  std::size_t FUsed = 0;
  std::uint64_t FLength = 0;
};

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each field with its length before it: no two messages give the same bytes.
std::string FingerprintInput(const TCsvMessage& M) {
  std::string in;
  for (const std::string* field : {&M.Recipient, &M.Sender, &M.Text}) {
    const std::uint64_t size = field->size();
    for (int i = 7; i >= 0; --i) in += static_cast<char>(size >> (8 * i));
    in += *field;
  }
  return in;
}

} // namespace

std::array<std::uint8_t, 32> HmacSha256(const std::uint8_t* Key, std::size_t KeySize, const std::string& Data) {
  std::uint8_t block[64] = {};
  if (KeySize > sizeof block) {
    TSha256 h;
    h.Add(Key, KeySize);
    const auto digest = h.Finish();
    std::memcpy(block, digest.data(), digest.size());
  } else if (KeySize > 0) {
    std::memcpy(block, Key, KeySize);
  }
  std::uint8_t pad[64];
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  TSha256 inner;
  inner.Add(pad, sizeof pad);
  inner.Add(Data);
  auto digest = inner.Finish();
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  TSha256 outer;
  outer.Add(pad, sizeof pad);
  outer.Add(digest.data(), digest.size());
  Wipe(block, sizeof block);
  Wipe(pad, sizeof pad);
  Wipe(digest.data(), digest.size());
  return outer.Finish();
}

TJournalKey::~TJournalKey() { Wipe(FBytes.data(), FBytes.size()); }

std::string TJournalKey::Fingerprint(const TCsvMessage& M) const {
  const auto mac = HmacSha256(FBytes.data(), FBytes.size(), FingerprintInput(M));
  return kKeyedFingerprintPrefix + Hex(mac.data(), 16);
}

TJournalKey TJournalKey::Make(const std::string& ResultsPath) {
  std::array<std::uint8_t, kSize> bytes;
  RandomBytes(bytes.data(), bytes.size());
  TJournalKey key(bytes);
  Wipe(bytes.data(), bytes.size());
  TPrivateFile file(PathFor(ResultsPath), TPrivateOpen::Replace, "the key file");
  std::string text = Hex(key.FBytes.data(), key.FBytes.size()) + "\n";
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
  char text[2 * kSize + 3];
  std::size_t size = 0;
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
  TJournalKey key(bytes);
  Wipe(bytes.data(), bytes.size());
  // What it holds is never quoted back: it is the key, or most of it.
  if (!ok) throw Exception("the key file '" + path + "' holds no key (64 hexadecimal digits)");
  return key;
}

bool IsKeyedFingerprint(const std::string& F) { return F.rfind(kKeyedFingerprintPrefix, 0) == 0; }

bool SameMessage(const std::string& F, const TCsvMessage& M, const TJournalKey* Key) {
  if (IsKeyedFingerprint(F)) return Key != nullptr && F == Key->Fingerprint(M);
  return F.size() == 16 && F == UnkeyedFingerprint(M);
}

} // namespace tavrel::cli
