/*
 * Converts between bytes and pairs of hexadecimal digits. Both directions size the result up front
 * and fill it in place; bad input ends in an exception, never in a partial string.
 */
#include "emi/hex.h"

#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

[[noreturn]] void RaiseBadHex(std::string_view Text) {
  throw EConvertError("'" + std::string(Text) + "' is not a valid hexadecimal number");
}

} // namespace

std::string StrToHex(std::string_view S) {
  std::string Result(S.size() * 2, '\0');
  char* Out = Result.data();
  // unsigned char keeps C >> 4 within 0 to 15; a negative char would index before HexDigits.
  for (unsigned char C : S) {
    *Out++ = HexDigits[C >> 4];
    *Out++ = HexDigits[C & 0x0F];
  }
  return Result;
}

std::string HexToStr(std::string_view S) {
  // Rounded up so that an odd last digit gets its own byte: 3 characters give 2 bytes.
  std::string Result((S.size() + 1) / 2, '\0');
  std::size_t I = 0, O = 0;
  for (; I + 1 < S.size(); I += 2) {
    const int Hi = HexValue(S[I]);
    const int Lo = HexValue(S[I + 1]);
    if (Hi < 0 || Lo < 0) RaiseBadHex(S.substr(I, 2));
    Result[O++] = static_cast<char>(Hi * 16 + Lo);
  }
  if (I < S.size()) {  // an odd last digit stands for itself
    const int V = HexValue(S[I]);
    if (V < 0) RaiseBadHex(S.substr(I, 1));
    Result[O] = static_cast<char>(V);
  }
  return Result;
}

} // namespace tavrel
