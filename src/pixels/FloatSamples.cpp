/*
 * Converts stored 16-, 24- and 32-bit floats to float32, either from samples in file byte order or
 * from a row under the floating-point predictor. Both paths share the half table and
 * fp24_to_float(), so a bit pattern gives the same value whichever way it was stored. The
 * predictor path first undoes the byte differences over the whole row, since the planes hold
 * usable bytes only after that.
 */
#include "pixels/FloatSamples.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace dng {

namespace {

float half_value(uint16_t h) {
  const uint32_t sign = h >> 15, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  float v;
  if (exponent == 31) {
    // Returns before the sign is applied, so a NaN of either sign gives +0.
    if (mantissa != 0) return 0.0f;
    v = 65504.0f;
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<float>(mantissa), -24);  // denormal: m * 2^-24, exact
  } else {
    // 25 is the exponent bias of 15 plus the 10 mantissa bits: 0x3C00 has exponent 15 and gives
    // 1024 * 2^-10 = 1.
    v = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -v : v;
}

// Every half, converted once.
const float* half_table() {
  // A function-local static is initialized once, even when several threads get here together.
  static const std::array<float, 65536> table = [] {
    std::array<float, 65536> t{};
    for (uint32_t h = 0; h < 65536; ++h) t[h] = half_value(static_cast<uint16_t>(h));
    return t;
  }();
  return table.data();
}

}  // namespace

float half_to_float(uint16_t h) { return half_table()[h]; }

float fp24_to_float(uint32_t bits) {
  const uint32_t sign = (bits >> 23) & 1, exponent = (bits >> 16) & 0x7f, mantissa = bits & 0xffff;
  float v;
  if (exponent == 127) {
    if (mantissa != 0) return 0.0f;
    v = std::bit_cast<float>((uint32_t{127 + 63} << 23) | (0xffffu << 7));  // (2 - 2^-16) * 2^63
  } else if (exponent == 0) {
    // The scale is 2^-62, the smallest normal exponent, times 2^-16 for the mantissa bits.
    v = static_cast<float>(mantissa) * 0x1p-78f;  // exact: 16 bits scaled by a power of two
  } else {
    // The same number in float32's wider exponent and mantissa: exact.
    v = std::bit_cast<float>(((exponent - 63 + 127) << 23) | (mantissa << 7));
  }
  return sign ? -v : v;
}

void floats_in_file_order(const uint8_t* src, size_t n, unsigned bits, bool little_endian, float* out) {
  const bool host_little = std::endian::native == std::endian::little;
  const float* half = half_table();
  switch (bits) {
    case 16:
      for (size_t i = 0; i < n; ++i, src += 2)
        out[i] = half[little_endian ? static_cast<uint16_t>(src[0] | src[1] << 8)
                                    : static_cast<uint16_t>(src[0] << 8 | src[1])];
      return;
    case 24:
      for (size_t i = 0; i < n; ++i, src += 3)
        out[i] = fp24_to_float(little_endian ? (uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0])
                                             : (uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2]));
      return;
    // Any other width is read as 32 bits. The bytes are copied first, so src needs no alignment,
    // and swapped only when file and host order differ.
    default:
      std::memcpy(out, src, n * 4);
      if (little_endian != host_little) {
        for (size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(out[i])));
      }
      return;
  }
}

namespace {

// byte[t] += byte[t - D]: D running sums kept in registers, not re-read from
// the bytes just written (which would wait on each store).
template <size_t D>
void undo_byte_differences(uint8_t* row, size_t total) {
  // The sums start from the first D bytes, which a shorter row does not have; it holds no
  // differences to undo either.
  if (total < D) return;
  uint8_t acc[D];
  for (size_t j = 0; j < D; ++j) acc[j] = row[j];
  size_t t = D;
  for (; t + D <= total; t += D)
    for (size_t j = 0; j < D; ++j) row[t + j] = acc[j] = static_cast<uint8_t>(acc[j] + row[t + j]);
  // The last bytes, fewer than D, continue the same sums: with D = 2, the bytes 1 2 3 4 5 become 1
  // 2 4 6 9.
  for (size_t j = 0; t + j < total; ++j) row[t + j] = static_cast<uint8_t>(acc[j] + row[t + j]);
}

// Gives the listed distances a loop of fixed size; others take the plain loop, which rereads
// restored bytes.
void undo_byte_differences(uint8_t* row, size_t total, size_t d) {
  switch (d) {
    case 1: return undo_byte_differences<1>(row, total);
    case 2: return undo_byte_differences<2>(row, total);
    case 3: return undo_byte_differences<3>(row, total);
    case 4: return undo_byte_differences<4>(row, total);
    case 6: return undo_byte_differences<6>(row, total);
    case 8: return undo_byte_differences<8>(row, total);
    case 12: return undo_byte_differences<12>(row, total);
    case 16: return undo_byte_differences<16>(row, total);
    default:
      for (size_t t = d; t < total; ++t) row[t] = static_cast<uint8_t>(row[t] + row[t - d]);
  }
}

}  // namespace

// row is overwritten, so it can be converted only once. The differences run across plane
// boundaries, over all n * b bytes. For two halves, the restored bytes 3C 40 00 00 give 0x3C00 and
// 0x4000, that is 1 and 2, whatever the file's byte order.
void floats_from_predicted_row(uint8_t* row, size_t n, unsigned bits, size_t distance, float* out) {
  const size_t b = bits / 8, total = n * b;
  undo_byte_differences(row, total, distance);
  const uint8_t* p0 = row;
  const uint8_t* p1 = row + n;
  const uint8_t* p2 = row + 2 * n;
  const uint8_t* p3 = row + 3 * n;
  switch (bits) {
    case 16: {
      const float* half = half_table();
      for (size_t q = 0; q < n; ++q) out[q] = half[static_cast<uint16_t>(p0[q] << 8 | p1[q])];
      return;
    }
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
