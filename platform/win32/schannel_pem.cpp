/*
 * Turns the text of key and certificate files into DER bytes, in separate steps that share no
 * state. PemBlocks cuts a text at its BEGIN and END marks and decodes each piece; a PKCS#8 block
 * can then go through RsaKeyOfPkcs8, which walks its DER to the inner key. Malformed input gives
 * fewer blocks or an empty vector, so callers must check what they get.
 */
#include "platform/win32/schannel_pem.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/schannel_text.h"

namespace tavrel {
namespace schannel {

std::string ReadFileText(const std::string& path, bool& ok) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::pair<std::string, std::vector<BYTE>>> PemBlocks(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<BYTE>>> blocks;
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = text.find("-----BEGIN ", at);
    if (begin == std::string::npos) break;
    const std::size_t labelEnd = text.find("-----", begin + 11);
    if (labelEnd == std::string::npos) break;
    const std::string label = text.substr(begin + 11, labelEnd - begin - 11);
    const std::string endMark = "-----END " + label + "-----";
    const std::size_t end = text.find(endMark, labelEnd);
    if (end == std::string::npos) break;
    const std::string pem = text.substr(begin, end + endMark.size() - begin);
    DWORD size = 0;
    // The first call only measures, the second decodes. A block that fails either is left out and
    // the search goes on behind its END mark, while a missing END mark ends the search.
    if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                             nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                               &size, nullptr, nullptr)) {
        der.resize(size);
        blocks.emplace_back(label, std::move(der));
      }
    }
    at = end + endMark.size();
  }
  return blocks;
}

// PrivateKeyInfo: SEQUENCE { INTEGER, SEQUENCE { OID, ... }, OCTET STRING { RSAPrivateKey } }.
std::vector<BYTE> RsaKeyOfPkcs8(const std::vector<BYTE>& der) {
  std::size_t at = 0;
  // Reads a tag and its length; the content starts at `at` afterwards.
  const auto header = [&](BYTE tag, std::size_t& length) {
    if (at + 2 > der.size() || der[at] != tag) return false;
    std::size_t n = der[at + 1];
    at += 2;
    // With the high bit set, the low bits count the length bytes that follow: 0x82 0x04 0xA4 gives
    // 0x04A4, or 1188.
    if (n & 0x80) {
      const std::size_t bytes = n & 0x7f;
      if (bytes == 0 || bytes > 4 || at + bytes > der.size()) return false;
      n = 0;
      for (std::size_t i = 0; i < bytes; ++i) n = (n << 8) | der[at++];
    }
    length = n;
    return at + n <= der.size();
  };
  std::size_t length = 0;
  if (!header(0x30, length)) return {};
  if (!header(0x02, length)) return {};
  at += length;
  if (!header(0x30, length)) return {};
  // rsaEncryption, 1.2.840.113549.1.1.1
  static const BYTE rsaOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
  // The length is tested first so that the compare stays inside the algorithm sequence. The skip
  // below it also passes over parameters behind the OID.
  if (length < sizeof rsaOid || std::memcmp(&der[at], rsaOid, sizeof rsaOid) != 0) return {};
  at += length;
  if (!header(0x04, length)) return {};
  return std::vector<BYTE>(der.begin() + static_cast<std::ptrdiff_t>(at),
                           der.begin() + static_cast<std::ptrdiff_t>(at + length));
}

} // namespace schannel
} // namespace tavrel
