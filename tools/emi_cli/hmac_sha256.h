#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavrel::cli {

// HMAC-SHA256 (RFC 2104) under one key. The key's inner and outer padded blocks are hashed once,
// when it is made: a MAC then costs the data's own blocks and one more, where the plain function
// below hashes both padded blocks again every time. What it keeps computes MACs as the key does, so
// it is wiped when it ends.
class THmacSha256 {
public:
  THmacSha256(const std::uint8_t* Key, std::size_t KeySize);
  THmacSha256(const THmacSha256&) = default;
  THmacSha256& operator=(const THmacSha256&) = default;
  ~THmacSha256();
  // The MAC of the pieces one after the other, as of one string holding them all.
  std::array<std::uint8_t, 32> Mac(std::initializer_list<std::string_view> Pieces) const;
  std::array<std::uint8_t, 32> Mac(std::string_view Data) const { return Mac({Data}); }

private:
  std::array<std::uint32_t, 8> FInner, FOuter;  // SHA-256 states after the key xor 0x36, xor 0x5c
};

// SHA-256 runs on the processor's SHA instructions where it has them (x86), else in plain code. Use
// false: plain code everywhere (tests compare the two; not while another thread hashes). Returns
// whether the instructions are in use now.
bool UseSha256Instructions(bool Use);

// HMAC-SHA256 (RFC 2104) of Data under Key, from the key itself each time (THmacSha256 for many
// MACs under one key).
std::array<std::uint8_t, 32> HmacSha256(const std::uint8_t* Key, std::size_t KeySize, const std::string& Data);

} // namespace tavrel::cli
