#include "platform/base64.hpp"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/try.hpp"

namespace ormelvik {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

struct Alphabet {
  std::array<char, 64> encode{};
  std::array<std::uint8_t, 256> decode{};
  bool padded = false;
};

constexpr Alphabet MakeAlphabet(char c62, char c63, bool padded) {
  Alphabet a;
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 62; ++i) a.encode[i] = letters[i];
  a.encode[62] = c62;
  a.encode[63] = c63;
  for (auto& d : a.decode) d = kInvalid;
  for (int i = 0; i < 64; ++i)
    a.decode[static_cast<unsigned char>(a.encode[i])] = static_cast<std::uint8_t>(i);
  a.padded = padded;
  return a;
}

constexpr Alphabet kStd = MakeAlphabet('+', '/', true);
constexpr Alphabet kUrl = MakeAlphabet('-', '_', false);

Error IllegalAt(std::size_t pos) {
  return Error("illegal base64 data at input byte " + std::to_string(pos));
}

std::string Encode(const Alphabet& a, std::string_view data) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t n = data.size();
  std::string out;
  out.resize(a.padded ? (n + 2) / 3 * 4 : (n * 4 + 2) / 3);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{s[i]} << 16) | (std::uint32_t{s[i + 1]} << 8) | s[i + 2];
    *o++ = a.encode[v >> 18];
    *o++ = a.encode[(v >> 12) & 63];
    *o++ = a.encode[(v >> 6) & 63];
    *o++ = a.encode[v & 63];
  }
  if (std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{s[i]} << 16;
    if (rest == 2) v |= std::uint32_t{s[i + 1]} << 8;
    *o++ = a.encode[v >> 18];
    *o++ = a.encode[(v >> 12) & 63];
    if (rest == 2) *o++ = a.encode[(v >> 6) & 63];
    if (a.padded) {
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  return out;
}

#if defined(__x86_64__)
// Upload chunks arrive as Base64 at the pace of the network, and decoding is
// the largest cost of their way into the request: where the processor has
// AVX2, whole 32-character blocks of the standard alphabet are checked and
// decoded at once. The first block that holds anything else (padding, a bad
// byte) is left to the byte-wise loop, which names the exact position.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Decodes blocks from the start of `s` while they lie before `end` and hold
// only alphabet characters; returns the input position where it stopped and
// advances `o` past the bytes written (24 per block, nothing beyond).
__attribute__((target("avx2"))) std::size_t DecodeStdBlocksAvx2(const std::uint8_t* s, std::size_t end,
                                                                char*& o) {
  // Validity: a character is in the alphabet when the masks picked by its
  // low and high nibbles share no bit.
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                          0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                          0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offset from character to its 6-bit value, by high nibble ("/" moved to
  // a slot of its own).
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                            19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                                1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t i = 0;
  for (; i + 32 <= end; i += 32) {
    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask_2f);
    __m256i lo_nibbles = _mm256_and_si256(str, mask_2f);
    __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    __m256i eq_2f = _mm256_cmpeq_epi8(str, mask_2f);
    __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles));
    str = _mm256_add_epi8(str, roll);
    // Four 6-bit values into three bytes, per 32-bit lane.
    str = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
    str = _mm256_madd_epi16(str, _mm256_set1_epi32(0x00011000));
    str = _mm256_shuffle_epi8(str, pack_shuffle);
    str = _mm256_permutevar8x32_epi32(str, pack_lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(str));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(str, 1));
    o += 24;
  }
  return i;
}
#endif

// Decodes `in` into `out` (room for Base64DecodedMaxSize bytes). The loop
// takes whole quanta and checks them with one test; only a quantum that
// fails it, and the last one (padding, unused bits), are looked at closely.
Result<std::size_t> Decode(const Alphabet& a, std::string_view in, char* out, bool allowAvx2) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(in.data());
  const auto& dec = a.decode;
  const std::size_t n = in.size();
  std::size_t i = 0;
  char* o = out;

  // With padding the last quantum may hold "=", so it is left to the tail.
  const std::size_t fast_end = a.padded ? (n == 0 ? 0 : (n - 1) / 4 * 4) : n - n % 4;
#if defined(__x86_64__)
  if (allowAvx2 && &a == &kStd && HasAvx2()) i = DecodeStdBlocksAvx2(s, fast_end, o);
#endif
  while (i + 4 <= fast_end) {
    std::uint8_t c0 = dec[s[i]], c1 = dec[s[i + 1]], c2 = dec[s[i + 2]], c3 = dec[s[i + 3]];
    if ((c0 | c1 | c2 | c3) & 0xC0) {
      std::size_t j = i;
      while (dec[s[j]] != kInvalid) ++j;
      // A well-formed final quantum with more input after it: the fault is
      // what follows the padding, not the padding.
      bool padding =
          a.padded && j - i >= 2 && s[j] == '=' && s[i + 3] == '=' && (j == i + 3 || s[j + 1] == '=');
      if (!padding) return std::unexpected(IllegalAt(j));
      if (j - i == 2 && (c1 & 0x0F)) return std::unexpected(IllegalAt(i + 1));
      if (j - i == 3 && (c2 & 0x03)) return std::unexpected(IllegalAt(i + 2));
      return std::unexpected(IllegalAt(i + 4));
    }
    std::uint32_t v = (std::uint32_t{c0} << 18) | (std::uint32_t{c1} << 12) | (std::uint32_t{c2} << 6) | c3;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
    o += 3;
    i += 4;
  }

  // The tail: at most four characters (padded) or three (unpadded).
  const std::size_t r = n - i;
  std::size_t k = 0;  // leading alphabet characters of the tail
  while (k < r && dec[s[i + k]] != kInvalid) ++k;
  if (a.padded) {
    if (r == 0) return static_cast<std::size_t>(o - out);
    if (k == r && r < 4) return std::unexpected(IllegalAt(n));  // padding missing
    if (k < r) {
      if (s[i + k] != '=' || k < 2) return std::unexpected(IllegalAt(i + k));
      for (std::size_t p = i + k; p < i + 4; ++p) {
        if (p >= n) return std::unexpected(IllegalAt(n));
        if (s[p] != '=') return std::unexpected(IllegalAt(p));
      }
    }
  } else {
    if (k < r) return std::unexpected(IllegalAt(i + k));
    if (r == 1) return std::unexpected(IllegalAt(i));
  }
  // k alphabet characters remain (0, 2, 3 or 4): 6 bits each.
  std::uint32_t v = 0;
  for (std::size_t j = 0; j < k; ++j) v |= std::uint32_t{dec[s[i + j]]} << (18 - 6 * j);
  if (k == 2 && (dec[s[i + 1]] & 0x0F)) return std::unexpected(IllegalAt(i + 1));
  if (k == 3 && (dec[s[i + 2]] & 0x03)) return std::unexpected(IllegalAt(i + 2));
  if (k >= 2) *o++ = static_cast<char>(v >> 16);
  if (k >= 3) *o++ = static_cast<char>(v >> 8);
  if (k == 4) *o++ = static_cast<char>(v);
  return static_cast<std::size_t>(o - out);
}

Result<std::string> DecodeToString(const Alphabet& a, std::string_view text) {
  std::string out;
  out.resize(Base64DecodedMaxSize(text.size()));
  auto n = Decode(a, text, out.data(), /*allowAvx2=*/true);
  ORMELVIK_TRY(n);
  out.resize(*n);
  return out;
}

Result<std::size_t> DecodeIntoSpan(std::string_view text, std::span<char> out, bool allowAvx2) {
  if (out.size() < Base64DecodedMaxSize(text.size())) return Fail("base64 output buffer too small");
  return Decode(kStd, text, out.data(), allowAvx2);
}

}  // namespace

std::string Base64StdEncode(std::string_view data) { return Encode(kStd, data); }
std::string Base64UrlEncode(std::string_view data) { return Encode(kUrl, data); }

Result<std::string> Base64StdDecode(std::string_view text) { return DecodeToString(kStd, text); }
Result<std::string> Base64UrlDecode(std::string_view text) { return DecodeToString(kUrl, text); }

Result<std::size_t> Base64StdDecodeInto(std::string_view text, std::span<char> out) {
  return DecodeIntoSpan(text, out, /*allowAvx2=*/true);
}

Result<std::size_t> Base64StdDecodeScalarInto(std::string_view text, std::span<char> out) {
  return DecodeIntoSpan(text, out, /*allowAvx2=*/false);
}

bool Base64StdDecodeUsesAvx2() {
#if defined(__x86_64__)
  return HasAvx2();
#else
  return false;
#endif
}

}  // namespace ormelvik
