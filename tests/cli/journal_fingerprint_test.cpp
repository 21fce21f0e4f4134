// The results journal's fingerprints and records, byte for byte: HMAC-SHA256 with its padded key
// blocks hashed once must give what the plain construction gives, on the SHA instructions and in
// plain code alike, and a record appended in place what the cut-then-quote writer gave.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "emi/text/unicode.h"
#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/durable_file.h"
#include "tools/emi_cli/hmac_sha256.h"
#include "tools/emi_cli/results_journal.h"

using namespace tavrel;
using namespace tavrel::cli;

namespace {

std::string Hex(const std::uint8_t* Data, std::size_t Size) {
  std::string hex;
  char digits[3];
  for (std::size_t i = 0; i < Size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", Data[i]);
    hex += digits;
  }
  return hex;
}

const std::uint8_t* Bytes(const std::string& Text) { return reinterpret_cast<const std::uint8_t*>(Text.data()); }

// The fingerprint's input as written out: each field after its length (8 octets, big-endian).
std::string FingerprintInput(const TCsvMessage& M) {
  std::string in;
  for (const std::string* field : {&M.Recipient, &M.Sender, &M.Text}) {
    for (int i = 7; i >= 0; --i) in += static_cast<char>(static_cast<std::uint64_t>(field->size()) >> (8 * i));
    in += *field;
  }
  return in;
}

// Each case on the SHA instructions (where this processor has them) and in plain code.
class JournalFingerprint : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    const bool used = UseSha256Instructions(GetParam());
    if (GetParam() && !used) GTEST_SKIP() << "this processor has no SHA instructions";
  }
  void TearDown() override { UseSha256Instructions(true); }
};

// RFC 4231, cases 1 to 7 (case 5 is cut to 128 bits, as the journal cuts its fingerprints).
TEST_P(JournalFingerprint, HmacSha256GivesTheKnownAnswers) {
  std::string counting;
  for (char c = 1; c <= 25; ++c) counting += c;
  const struct {
    std::string Key, Data, Mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    const auto plain = HmacSha256(Bytes(c.Key), c.Key.size(), c.Data);
    const auto keyed = THmacSha256(Bytes(c.Key), c.Key.size()).Mac(c.Data);
    EXPECT_EQ(Hex(plain.data(), c.Mac.size() / 2), c.Mac) << c.Data;
    EXPECT_EQ(Hex(keyed.data(), c.Mac.size() / 2), c.Mac) << c.Data;
  }
}

// Data of every length over the first blocks, cut into two pieces at every offset: the same MAC as
// the plain construction's over the whole.
TEST_P(JournalFingerprint, AMacOfPiecesIsTheMacOfTheWhole) {
  const std::string key = "a key of its own length";
  const THmacSha256 mac(Bytes(key), key.size());
  std::string data;
  for (std::size_t size = 0; size <= 200; ++size) {
    const auto plain = HmacSha256(Bytes(key), key.size(), data);
    for (std::size_t cut = 0; cut <= size; ++cut) {
      const std::string_view whole(data);
      ASSERT_EQ(mac.Mac({whole.substr(0, cut), whole.substr(cut)}), plain) << size << " cut at " << cut;
    }
    data += static_cast<char>(size * 37 + 11);
  }
}

// Results files written before the key's blocks were kept must resume: the fingerprints of messages
// whose input ends on either side of each block boundary, as earlier versions wrote them (and as
// HMAC-SHA256 gives them elsewhere).
TEST_P(JournalFingerprint, AFingerprintIsTheOneEarlierVersionsWrote) {
  std::array<std::uint8_t, TJournalKey::kSize> counting, ones;
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  ones.fill(0xff);
  // Input sizes: 24 octets of lengths, and the fields.
  const auto x = [](std::size_t n) { return std::string(n, 'x'); };
  const struct {
    const std::array<std::uint8_t, TJournalKey::kSize>& Key;
    TCsvMessage Message;
    std::string Fingerprint;
  } cases[] = {
      {counting, {1, "", "", ""}, "k1:7217ef9b45b09142c7104dc7c69dc446"},
      {counting, {1, "+4915100000000", x(13), "4477"}, "k1:3f15328476babfdbcff3f5bd6947ce70"},   // 55
      {counting, {1, "+4915100000000", x(14), "4477"}, "k1:83470281f680846d21869fe4f99c44b3"},   // 56
      {counting, {1, "+4915100000000", x(21), "4477"}, "k1:d760903cf8fc4af5fdb5a8382a31d140"},   // 63
      {counting, {1, "+4915100000000", x(22), "4477"}, "k1:a644f04678272a6d14a02765ea100e05"},   // 64
      {counting, {1, "+4915100000000", x(23), "4477"}, "k1:bb0b6fde59169ec41488c0a150e649e5"},   // 65
      {counting, {1, "+4915100000000", x(77), "4477"}, "k1:8d0612883307f03e361566f4d110bf2e"},   // 119
      {counting, {1, "+4915100000000", x(78), "4477"}, "k1:8408438a416629fc256d1664fe8529c1"},   // 120
      {counting, {1, "+4915100000000", x(86), "4477"}, "k1:0b549ebf5679183812c46d9dc7056ae7"},   // 128
      {counting, {1, "+4915100000000", x(958), "4477"}, "k1:ccd884a81bbc224f13c7c0000e6bd31a"},  // 1000
      {counting, {1, "+491", "hi", ""}, "k1:ba869cfd5440dc1f3da7a6ca8f5270cd"},
      {ones, {1, "4915100000000", "benchmark message number 0", ""}, "k1:09305353e52b5ae18f710252dc68ddf9"},
      {counting, {1, "+491", "Gr\xc3\xbc\xc3\x9f" "e, \"quoted\"\r\n\xe2\x82\xac", "TAVREL"},
       "k1:b5d7c88a1220b16979356fc34d3c3b5b"},
  };
  for (const auto& c : cases) {
    const TJournalKey key(c.Key);
    const std::string input = FingerprintInput(c.Message);
    EXPECT_EQ(key.Fingerprint(c.Message), c.Fingerprint) << input.size();
    const auto plain = HmacSha256(c.Key.data(), c.Key.size(), input);
    EXPECT_EQ(kKeyedFingerprintPrefix + Hex(plain.data(), 16), c.Fingerprint) << input.size();
    EXPECT_TRUE(SameMessage(c.Fingerprint, c.Message, &key));
  }
}

INSTANTIATE_TEST_SUITE_P(Sha256, JournalFingerprint, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Instructions" : "PlainCode";
                         });

// What the writer gave before it appended in place: each field cut, its line breaks made blanks,
// then quoted.
std::string CutAndQuoted(const std::string& Text) {
  std::string out = Text.size() <= kMaxJournalTextOctets
                        ? Text
                        : std::string(Utf8Prefix(Text, kMaxJournalTextOctets - 3)) + "...";
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return CsvField(out);
}

TEST(JournalRecord, ARecordIsItsFieldsCutAndQuoted) {
  const std::string euros = [] {
    std::string s;
    while (s.size() < kMaxJournalTextOctets + 10) s += "\xe2\x82\xac";
    return s;
  }();
  const std::string fields[] = {"",
                                "+4915100000000",
                                "a, b",
                                "say \"hi\"",
                                "two\r\nlines",
                                "\"",
                                "line\nand, comma",
                                std::string(kMaxJournalTextOctets, 'x'),
                                std::string(kMaxJournalTextOctets + 1, 'x'),
                                euros,
                                "," + euros,
                                euros + "\"",
                                std::string(kMaxJournalTextOctets - 4, 'x') + "\n\"\"\""};
  const std::string path = ::testing::TempDir() + "tavrel_journal_record_" + std::to_string(std::random_device{}());
  std::string expected = std::string(kResultsHeader) + "\n";
  {
    TDurableFile file(path, TDurableFile::TMode::Create);
    TResultsJournal journal(file);
    journal.AddRaw(expected);
    long line = 1;
    for (const std::string& f : fields) {
      journal.Add(line, f, "accepted", f, f);
      expected += std::to_string(line) + "," + CutAndQuoted(f) + ",accepted," + CutAndQuoted(f) + "," +
                  CutAndQuoted(f) + "\n";
      line += 1000;
    }
    journal.Finish();
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  in.close();
  std::remove(path.c_str());
  EXPECT_EQ(written.str(), expected);
}

} // namespace
