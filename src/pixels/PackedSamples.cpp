#include "pixels/PackedSamples.h"

#include <algorithm>
#include <cstring>

#include "io/Endian.h"

namespace dng {
namespace {

// Samples whose 8-byte window lies inside the data take one load each; the
// tail goes through a zero-padded copy, so nothing is read past the data.
template <unsigned kBits>
void unpack_bits(const uint8_t* src, size_t len, uint16_t* dst, size_t n) {
  const size_t fast = len >= 8 ? std::min<size_t>(n, ((len - 8) * 8) / kBits + 1) : 0;
  for (size_t i = 0; i < fast; ++i) {
    const uint64_t bit = uint64_t{i} * kBits;
    dst[i] = static_cast<uint16_t>((load_be64(src + (bit >> 3)) << (bit & 7)) >> (64 - kBits));
  }
  for (size_t i = fast; i < n; ++i) {
    const uint64_t bit = uint64_t{i} * kBits;
    const size_t byte = static_cast<size_t>(bit >> 3);
    uint8_t window[8] = {};
    if (byte < len) std::memcpy(window, src + byte, std::min<size_t>(8, len - byte));
    dst[i] = static_cast<uint16_t>((load_be64(window) << (bit & 7)) >> (64 - kBits));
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
