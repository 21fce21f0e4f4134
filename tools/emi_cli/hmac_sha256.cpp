/*
 * Computes HMAC-SHA-256, either in one call or through an object that keeps a key ready for many
 * messages. TSha256 collects input into 64-octet blocks and passes them to Compress, which runs
 * portable code or the x86 SHA instructions as one process-wide flag says; both give the same
 * digest. HmacSha256 hashes the padded key and the data from the start, while THmacSha256 hashes
 * the two key pads once, stores the states reached and lets Mac go on from them. Buffers that held
 * key material are wiped after use.
 */
#include "tools/emi_cli/hmac_sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// The target attribute, cpuid.h and __get_cpuid used below belong to GCC and Clang; other
// compilers and processors take the stubs and the portable rounds.
#define TAVREL_X86_SHA 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tavrel::cli {

namespace {

// SHA-256's round constants.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#ifdef TAVREL_X86_SHA

// Leaf 1 reports SSSE3 and SSE4.1 in ECX bits 9 and 19, leaf 7 the SHA extensions in EBX bit 29.
// All three are required, because the byte shuffle, the blend and the rounds each come from a
// different set. A leaf the processor lacks counts as no.
bool HaveShaInstructions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// One block on the x86 SHA extensions, the state kept as ABEF and CDGH as the instructions want it,
// four rounds a step with the message schedule built four words at a time.
__attribute__((target("sha,ssse3,sse4.1"))) void CompressWithShaInstructions(std::uint32_t* State,
                                                                                const std::uint8_t* Block) {
  // Reverses the octets inside each 32-bit word, since SHA-256 reads words big-endian: octets 00
  // 00 00 18 become 0x00000018.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bull, 0x0405060700010203ull);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4));
  // Names list the lanes from high to low. Swapping pairs gives CDAB and reversing gives EFGH; the
  // align then joins AB with EF, and the blend CD with GH.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  const __m128i abefBefore = abef, cdghBefore = cdgh;
  __m128i w[4];  // w[g % 4]: words 4g .. 4g+3 of the schedule
  for (int g = 0; g < 16; ++g) {
    if (g < 4) {
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Block + 16 * g)), byteSwap);
    } else {
      // For g = 4 this makes words 16 to 19 from 0 to 15: msg1 adds the small sigma of words 1 to
      // 4 to words 0 to 3, the align supplies words 9 to 12 (the w[i - 7] term), and msg2 adds the
      // sigma of the two words before each. The oldest group is overwritten, as no later step
      // needs it.
      __m128i t = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
      t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
      w[g % 4] = _mm_sha256msg2_epu32(t, w[(g + 3) % 4]);
    }
    // The aligned load relies on kRound being alignas(16); steps of four words keep that
    // alignment.
    const __m128i wk = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
    // Two rounds use the low two words of wk and return the new ABEF, while the old ABEF serves as
    // the new CDGH. The variables therefore trade roles after the first call and are back in place
    // after the second, which takes the high two words moved down by 0x0E.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
  }
  abef = _mm_add_epi32(abef, abefBefore);
  cdgh = _mm_add_epi32(cdgh, cdghBefore);
  // Undoes the shuffles above, so State is again A to H in memory order, as the portable code
  // expects it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), hgfe);
}
#else
bool HaveShaInstructions() { return false; }
void CompressWithShaInstructions(std::uint32_t*, const std::uint8_t*) {}
#endif

// Set once, before any thread hashes, and then only by tests; read by every hash.
std::atomic<bool> gShaInstructionsUsed{HaveShaInstructions()};

// Relaxed order is enough: the flag guards no other data, and a block hashed by either path ends
// in the same state.
bool ShaInstructionsUsed() { return gShaInstructionsUsed.load(std::memory_order_relaxed); }

// SHA-256 (FIPS 180-4).
class TSha256 {
public:
  TSha256() = default;
  // Going on from State after Length octets, a whole number of blocks.
  TSha256(const std::array<std::uint32_t, 8>& State, std::uint64_t Length) : FLength(Length) {
    std::copy(State.begin(), State.end(), FState);
  }
  // Between calls FUsed stays below 64. With 10 octets waiting, adding 70 fills the block with 54,
  // compresses it and keeps the last 16.
  void Add(const std::uint8_t* Data, std::size_t Size) {
    FLength += Size;
    if (FUsed > 0) {
      const std::size_t n = std::min(Size, sizeof FBlock - FUsed);
      std::memcpy(FBlock + FUsed, Data, n);
      FUsed += n;
      Data += n;
      Size -= n;
      if (FUsed < sizeof FBlock) return;
      Compress(FBlock);
      FUsed = 0;
    }
    // Whole blocks straight from the data, the rest kept for the next call.
    for (; Size >= sizeof FBlock; Data += sizeof FBlock, Size -= sizeof FBlock) Compress(Data);
    std::memcpy(FBlock, Data, Size);
    FUsed = Size;
  }
  void Add(std::string_view Data) { Add(reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size()); }
  std::array<std::uint8_t, 32> Finish() {
    // 0x80, zeros up to 8 octets before a block's end (a block more when they do not fit), and the
    // length in bits, big-endian.
    const std::uint64_t bits = FLength * 8;
    // There is room for this octet because Add never leaves a full block. With 55 octets waiting
    // FUsed becomes 56 and the length still fits; with 56 it becomes 57 and a second block is
    // needed.
    FBlock[FUsed++] = 0x80;
    if (FUsed > sizeof FBlock - 8) {
      std::memset(FBlock + FUsed, 0, sizeof FBlock - FUsed);
      Compress(FBlock);
      FUsed = 0;
    }
    std::memset(FBlock + FUsed, 0, sizeof FBlock - 8 - FUsed);
    for (int i = 0; i < 8; ++i) FBlock[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Compress(FBlock);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(FState[i / 4] >> (24 - 8 * (i % 4)));
    // FState and FLength are not reset, so an object gives one digest and is then done with.
    std::memset(FBlock, 0, sizeof FBlock);
    FUsed = 0;
    return out;
  }
  // Complete only on a block boundary: octets still waiting in FBlock are not part of what is
  // returned.
  std::array<std::uint32_t, 8> State() const {
    std::array<std::uint32_t, 8> state;
    std::copy(std::begin(FState), std::end(FState), state.begin());
    return state;
  }

private:
  // n must be 1 to 31, since a shift by 32 is undefined; the calls below use 2 to 25.
  static std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress(const std::uint8_t* Block) {
    if (ShaInstructionsUsed()) {
      CompressWithShaInstructions(FState, Block);
      return;
    }
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(Block[4 * i]) << 24 | std::uint32_t(Block[4 * i + 1]) << 16 |
             std::uint32_t(Block[4 * i + 2]) << 8 | Block[4 * i + 3];
    // Each further word mixes those 16, 15, 7 and 2 places back, with sums wrapping modulo 2^32 as
    // the standard wants.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4], f = FState[5],
                  g = FState[6], h = FState[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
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

// The key as HMAC's one block (RFC 2104): hashed when longer than a block, zero-padded otherwise.
void KeyBlock(const std::uint8_t* Key, std::size_t KeySize, std::uint8_t (&Block)[64]) {
  // Clearing first supplies the zero padding: a 20-octet key is followed by 44 zeros, a 100-octet
  // key becomes its 32-octet digest and 32 zeros. A key of exactly 64 octets is copied unchanged.
  std::memset(Block, 0, sizeof Block);
  if (KeySize > sizeof Block) {
    TSha256 h;
    h.Add(Key, KeySize);
    auto digest = h.Finish();
    std::memcpy(Block, digest.data(), digest.size());
    Wipe(digest.data(), digest.size());
  } else if (KeySize > 0) {
    std::memcpy(Block, Key, KeySize);
  }
}

} // namespace

std::array<std::uint8_t, 32> HmacSha256(const std::uint8_t* Key, std::size_t KeySize, const std::string& Data) {
  std::uint8_t block[64];
  KeyBlock(Key, KeySize, block);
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
  // The outer hash has already taken in the pad and the inner digest, so they can go before
  // Finish. Both block and pad would give the key back, the pad by a single XOR.
  Wipe(block, sizeof block);
  Wipe(pad, sizeof pad);
  Wipe(digest.data(), digest.size());
  return outer.Finish();
}

// Asking for the instructions on a processor without them leaves the portable code in use, so the
// result can be false although Use was true.
bool UseSha256Instructions(bool Use) {
  gShaInstructionsUsed.store(Use && HaveShaInstructions(), std::memory_order_relaxed);
  return ShaInstructionsUsed();
}

THmacSha256::THmacSha256(const std::uint8_t* Key, std::size_t KeySize) {
  std::uint8_t block[64];
  KeyBlock(Key, KeySize, block);
  std::uint8_t pad[64];
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  TSha256 inner;
  inner.Add(pad, sizeof pad);
  // The pad is exactly one block, so the state holds all of it and nothing is left waiting. Each
  // Mac then saves two compressions, and a key longer than a block is not hashed again.
  FInner = inner.State();
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  TSha256 outer;
  outer.Add(pad, sizeof pad);
  FOuter = outer.State();
  Wipe(block, sizeof block);
  Wipe(pad, sizeof pad);
}

THmacSha256::~THmacSha256() {
  // These states are enough to make valid MACs for the key without knowing it, so they are wiped
  // like the key itself.
  Wipe(FInner.data(), sizeof FInner);
  Wipe(FOuter.data(), sizeof FOuter);
}

std::array<std::uint8_t, 32> THmacSha256::Mac(std::initializer_list<std::string_view> Pieces) const {
  // The 64 counts the pad already hashed, so that the length in the final padding is right. The
  // pieces are hashed as one run of octets: {"ab", "c"} and {"a", "bc"} give the same MAC, so a
  // caller to whom the borders matter must put them into the data.
  TSha256 inner(FInner, 64);
  for (std::string_view piece : Pieces) inner.Add(piece);
  auto digest = inner.Finish();
  TSha256 outer(FOuter, 64);
  outer.Add(digest.data(), digest.size());
  Wipe(digest.data(), digest.size());
  return outer.Finish();
}

} // namespace tavrel::cli
