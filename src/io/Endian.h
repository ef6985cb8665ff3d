// Decoding of multi-byte numbers from raw bytes in a given byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace dng {

// memcpy because p may be unaligned; the swap happens only when the wanted order differs from the
// host's. Bytes 12 34 give 0x1234 big-endian and 0x3412 little-endian on any host.
inline uint16_t load_u16(const uint8_t* p, bool little_endian) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if (little_endian != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) v = __builtin_bswap16(v);
  return v;
}

inline uint32_t load_u32(const uint8_t* p, bool little_endian) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if (little_endian != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t load_u64(const uint8_t* p, bool little_endian) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if (little_endian != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) v = __builtin_bswap64(v);
  return v;
}

// Reads 8 bytes with no bounds check: the caller makes sure they are there.
inline uint64_t load_be64(const uint8_t* p) { return load_u64(p, false); }
inline uint32_t load_be32(const uint8_t* p) { return load_u32(p, false); }

constexpr bool host_is_little_endian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

}  // namespace dng
