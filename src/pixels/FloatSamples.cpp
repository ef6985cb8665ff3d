#include "pixels/FloatSamples.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace dng {

float half_to_float(uint16_t h) {
  const uint32_t sign = h >> 15, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  float v;
  if (exponent == 31) {
    if (mantissa != 0) return 0.0f;
    v = 65504.0f;
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<float>(mantissa), -24);  // denormal: m * 2^-24, exact
  } else {
    v = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -v : v;
}

float fp24_to_float(uint32_t bits) {
  const uint32_t sign = (bits >> 23) & 1, exponent = (bits >> 16) & 0x7f, mantissa = bits & 0xffff;
  double v;
  if (exponent == 127) {
    if (mantissa != 0) return 0.0f;
    v = std::ldexp(2.0 - std::ldexp(1.0, -16), 63);
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<double>(mantissa), -62 - 16);
  } else {
    v = std::ldexp(static_cast<double>(mantissa | 0x10000), static_cast<int>(exponent) - 63 - 16);
  }
  return static_cast<float>(sign ? -v : v);
}

void floats_in_file_order(const uint8_t* src, size_t n, unsigned bits, bool little_endian, float* out) {
  const bool host_little = std::endian::native == std::endian::little;
  switch (bits) {
    case 16:
      for (size_t i = 0; i < n; ++i, src += 2)
        out[i] = half_to_float(little_endian ? static_cast<uint16_t>(src[0] | src[1] << 8)
                                             : static_cast<uint16_t>(src[0] << 8 | src[1]));
      return;
    case 24:
      for (size_t i = 0; i < n; ++i, src += 3)
        out[i] = fp24_to_float(little_endian ? (uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0])
                                             : (uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2]));
      return;
    default:
      std::memcpy(out, src, n * 4);
      if (little_endian != host_little) {
        for (size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(out[i])));
      }
      return;
  }
}

void floats_from_predicted_row(uint8_t* row, size_t n, unsigned bits, size_t distance, float* out) {
  const size_t b = bits / 8, total = n * b;
  for (size_t t = distance; t < total; ++t) row[t] = static_cast<uint8_t>(row[t] + row[t - distance]);
  const uint8_t* p0 = row;
  const uint8_t* p1 = row + n;
  const uint8_t* p2 = row + 2 * n;
  const uint8_t* p3 = row + 3 * n;
  switch (bits) {
    case 16:
      for (size_t q = 0; q < n; ++q) out[q] = half_to_float(static_cast<uint16_t>(p0[q] << 8 | p1[q]));
      return;
    case 24:
      for (size_t q = 0; q < n; ++q)
        out[q] = fp24_to_float(uint32_t{p0[q]} << 16 | uint32_t{p1[q]} << 8 | p2[q]);
      return;
    default:
      for (size_t q = 0; q < n; ++q)
        out[q] = std::bit_cast<float>(uint32_t{p0[q]} << 24 | uint32_t{p1[q]} << 16 | uint32_t{p2[q]} << 8 | p3[q]);
      return;
  }
}

}  // namespace dng
