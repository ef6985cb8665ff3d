#include "pixels/PackedSamples.h"

#include <algorithm>
#include <cstring>

#include "io/Endian.h"

namespace dng {
namespace {

inline uint16_t sample_at(const uint8_t* src, uint64_t bit, unsigned bits) {
  return static_cast<uint16_t>((load_be64(src + (bit >> 3)) << (bit & 7)) >> (64 - bits));
}

// Eight samples take exactly kBits bytes, so within a group of eight every
// byte offset and shift is a constant. Groups whose last 8-byte window lies
// inside the data take one load per sample; the rest go through a
// zero-padded copy, so nothing is read past the data.
template <unsigned kBits>
void unpack_bits(const uint8_t* src, size_t len, uint16_t* dst, size_t n) {
  const size_t safe_groups = len >= kBits + 7 ? (len - kBits - 7) / kBits + 1 : 0;
  const size_t groups = std::min(n / 8, safe_groups);
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* p = src + g * kBits;
    uint16_t* d = dst + g * 8;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) d[j] = sample_at(p, j * kBits, kBits);
  }
  for (size_t i = groups * 8; i < n; ++i) {
    const uint64_t bit = uint64_t{i} * kBits;
    const size_t byte = static_cast<size_t>(bit >> 3);
    uint8_t window[8] = {};
    if (byte < len) std::memcpy(window, src + byte, std::min<size_t>(8, len - byte));
    dst[i] = sample_at(window, bit & 7, kBits);
  }
}

void unpack_words(const uint8_t* src, size_t len, bool little_endian, uint16_t* dst, size_t n) {
  const size_t whole = std::min(n, len / 2);
  std::memcpy(dst, src, whole * 2);
  if (little_endian != host_is_little_endian())
    for (size_t i = 0; i < whole; ++i) dst[i] = __builtin_bswap16(dst[i]);
  if (whole < n) {
    // A last half sample keeps its one byte where the file put it.
    uint8_t pair[2] = {};
    if (2 * whole < len) pair[0] = src[2 * whole];
    dst[whole] = load_u16(pair, little_endian);
    std::fill(dst + whole + 1, dst + n, uint16_t{0});
  }
}

}  // namespace

void unpack_row(const uint8_t* src, size_t len, unsigned bits, bool little_endian, uint16_t* dst, size_t n) {
  switch (bits) {
    case 8: {
      const size_t have = std::min(n, len);
      for (size_t i = 0; i < have; ++i) dst[i] = src[i];
      std::fill(dst + have, dst + n, uint16_t{0});
      return;
    }
    case 9: return unpack_bits<9>(src, len, dst, n);
    case 10: return unpack_bits<10>(src, len, dst, n);
    case 11: return unpack_bits<11>(src, len, dst, n);
    case 12: return unpack_bits<12>(src, len, dst, n);
    case 13: return unpack_bits<13>(src, len, dst, n);
    case 14: return unpack_bits<14>(src, len, dst, n);
    case 15: return unpack_bits<15>(src, len, dst, n);
    default: return unpack_words(src, len, little_endian, dst, n);
  }
}

}  // namespace dng
