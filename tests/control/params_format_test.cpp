// The persisted parameter block apart from any stream or system call: the layout, PASSWORD kept only in
// protected form, state of earlier versions, and protected values that do not open. The protection
// here is a stand-in that tags and reverses the bytes; DPAPI itself is tested under Windows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/params_format.h"
#include "platform/exceptions.h"

namespace tavrel {
namespace {

// The value is distinctive text so that searching a block for it can show that the clear password
// is absent.
const std::string kSecret = "s3cr3tPW";

// "a=b" becomes "<b=a>": n characters give n + 2 bytes, which the size limit test counts on. The
// reversal keeps kSecret from appearing as a substring of its own protected form.
std::string FakeProtect(std::string_view clear) { return "<" + std::string(clear.rbegin(), clear.rend()) + ">"; }

// Reports a blob without both brackets as one that does not open. The size is tested first because
// front() and back() need a non-empty view.
std::optional<std::string> FakeUnprotect(std::string_view blob) {
  if (blob.size() < 2 || blob.front() != '<' || blob.back() != '>') return std::nullopt;
  // Reading backwards from one past the closing bracket to one before the opening one turns
  // "<b=a>" into "a=b". "<>" opens to an empty string, which is a success here, so the decoder
  // itself has to refuse it.
  return std::string(blob.rbegin() + 1, blob.rend() - 1);
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that a byte of 0x80 or more cannot become a negative index
  // into digits. The character '<', 0x3C, gives "3C".
  for (unsigned char c : bytes) out.append({digits[c >> 4], digits[c & 15]});
  return out;
}

TStringList List(std::vector<std::string> lines) {
  TStringList list;
  for (auto& line : lines) list.Add(std::move(line));
  return list;
}

// Expected texts are joined by TStringList itself, so they carry the same line ends as a list
// written out by the code under test.
std::string Text(const std::vector<std::string>& lines) { return List(lines).Text(); }

TEST(ParamsFormat, PasswordIsWrittenProtectedInItsPlaceAndReadsBack) {
  const TStringList params = List({"IP=192.0.2.1", "PASSWORD=" + kSecret, "USER=4477"});
  const std::string block = EncodeParamsBlock(params, FakeProtect);

  // The protected line takes the place of the clear one between IP and USER. The three lines are
  // 14, 43 and 11 bytes with their CR LF, so the text is 68 bytes long.
  const std::string text =
      Text({"IP=192.0.2.1", "PASSWORD.PROTECTED=1:" + Hex(FakeProtect(kSecret)), "USER=4477"});
  // The block is a two-byte length, low byte first, followed by the text. For 68 bytes the prefix
  // is 0x44 0x00, and the length does not count the prefix itself.
  ASSERT_EQ(block.size(), 2 + text.size());
  EXPECT_EQ(static_cast<unsigned char>(block[0]), text.size() & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(block[1]), text.size() >> 8);
  EXPECT_EQ(block.substr(2), text);
  EXPECT_EQ(block.find(kSecret), std::string::npos);

  // The length is decoded from the two prefix bytes alone, and DecodeParamsText is then given the
  // text without them.
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(block[0]), static_cast<std::uint8_t>(block[1])};
  EXPECT_EQ(ParamsTextLength(length), text.size());
  const TDecodedParams decoded = DecodeParamsText(block.substr(2), FakeUnprotect);
  EXPECT_EQ(decoded.Params, params);
  EXPECT_EQ(decoded.Problem, "");
}

// The names the list's own lookups would read as PASSWORD, and only those, are protected.
TEST(ParamsFormat, OnlyNonEmptyPasswordLinesAreProtected) {
  // The name matches in any letter case and the value starts after the first equals sign, so
  // "password=a=b" protects "a=b". A leading space or a trailing digit makes another name, and a
  // line with no value or no equals sign has nothing to protect.
  const TStringList params =
      List({"password=a=b", "PASSWORD=", "PASSWORD2=x", " PASSWORD=y", "PASSWORD", "Password=" + kSecret});
  const std::string block = EncodeParamsBlock(params, FakeProtect);
  EXPECT_EQ(block.substr(2), Text({"PASSWORD.PROTECTED=1:" + Hex(FakeProtect("a=b")), "PASSWORD=", "PASSWORD2=x",
                                   " PASSWORD=y", "PASSWORD", "PASSWORD.PROTECTED=1:" + Hex(FakeProtect(kSecret))}));
  // The round trip keeps values and positions but not the spelling of the name: "password" and
  // "Password" both come back as "PASSWORD".
  const TDecodedParams decoded = DecodeParamsText(block.substr(2), FakeUnprotect);
  EXPECT_EQ(decoded.Params,
            List({"PASSWORD=a=b", "PASSWORD=", "PASSWORD2=x", " PASSWORD=y", "PASSWORD", "PASSWORD=" + kSecret}));
  EXPECT_EQ(decoded.Problem, "");
}

// A clear PASSWORD line is accepted as it stands, and the text ends at the first NUL, so "junk"
// does not become a line. The callback fails the test if it is called at all.
TEST(ParamsFormat, ClearPasswordOfEarlierVersionsReadsAsBefore) {
  const std::string text = Text({"IP=192.0.2.1", "PASSWORD=" + kSecret}) + std::string(1, '\0') + "junk";
  const TDecodedParams decoded = DecodeParamsText(text, [](std::string_view) -> std::optional<std::string> {
    ADD_FAILURE() << "nothing to unprotect";
    return std::nullopt;
  });
  EXPECT_EQ(decoded.Params, List({"IP=192.0.2.1", "PASSWORD=" + kSecret}));
  EXPECT_EQ(decoded.Problem, "");
}

struct TBadValue {
  const char* Why;
  std::string Value;  // after "PASSWORD.PROTECTED="
  const char* Problem;  // a part of the reason given
};

// Each bad value costs just the password line: the lines around it survive in order, and Problem
// names PASSWORD and the reason instead of an exception being thrown.
TEST(ParamsFormat, ProtectedPasswordThatDoesNotOpenReadsAsNoPassword) {
  // These are 20 hex digits for the 10 bytes of the bracketed secret. Dropping two digits removes
  // the closing bracket, so the hex is still valid but the blob does not open; dropping one leaves
  // 19 digits, which is not whole bytes. "ZZ" replaces the third byte.
  const std::string good = Hex(FakeProtect(kSecret));
  const TBadValue cases[] = {
      {"does not open here", "1:" + Hex("not protected here"), "could not be unprotected"},
      {"cut short", "1:" + good.substr(0, good.size() - 2), "could not be unprotected"},
      {"odd hex", "1:" + good.substr(0, good.size() - 1), "could not be unprotected"},
      {"not hex", "1:" + good.substr(0, 4) + "ZZ" + good.substr(6), "could not be unprotected"},
      {"no blob", "1:", "could not be unprotected"},
      {"opens to nothing", "1:" + Hex(FakeProtect("")), "could not be unprotected"},
      {"opens to two lines", "1:" + Hex(FakeProtect("a\r\nIP=203.0.113.9")), "could not be unprotected"},
      {"opens to a NUL", "1:" + Hex(FakeProtect(std::string("a\0b", 3))), "could not be unprotected"},
      {"a later version", "2:" + good, "form this version does not know"},
      {"no version", good, "form this version does not know"},
      {"empty", "", "form this version does not know"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    // IP and USER surround the bad line to show that decoding continues past it. A value opening
    // to "a", CR LF and another IP line must be refused whole, since it would otherwise add a line
    // to the list.
    const TDecodedParams decoded =
        DecodeParamsText(Text({"IP=192.0.2.1", "PASSWORD.PROTECTED=" + c.Value, "USER=4477"}), FakeUnprotect);
    EXPECT_EQ(decoded.Params, List({"IP=192.0.2.1", "USER=4477"}));
    EXPECT_NE(decoded.Problem.find(c.Problem), std::string::npos) << decoded.Problem;
    EXPECT_NE(decoded.Problem.find("PASSWORD"), std::string::npos) << decoded.Problem;
  }
}

// An exception from the protecting function leaves EncodeParamsBlock, so no block with a clear or
// absent password is returned. The size limit comes from the two-byte length, which holds at most
// 65535.
TEST(ParamsFormat, FailedProtectionOrTooLongATextRefusesTheSave) {
  EXPECT_THROW(EncodeParamsBlock(List({"IP=1", "PASSWORD=x"}),
                                 [](std::string_view) -> std::string { throw Exception("refused"); }),
               Exception);

  // The limit is measured on what is written, after protection: "PASSWORD.PROTECTED=1:", the hex of
  // the n + 2 protected bytes and CR LF make 2n + 27 bytes, 65535 at n = 32754.
  const std::string fits(32754, 'a');
  EXPECT_EQ(EncodeParamsBlock(List({"PASSWORD=" + fits}), FakeProtect).size(), 2u + 65535);
  // One more character adds two hex digits, giving 2 * 32755 + 27 = 65537 bytes, the first size
  // past the limit that this line can reach.
  EXPECT_THROW(EncodeParamsBlock(List({"PASSWORD=" + fits + "a"}), FakeProtect), Exception);
}

} // namespace
} // namespace tavrel
