// The TIFF 6.0 field types and the size of one value of each.
#pragma once

#include <cstdint>

namespace dng {

enum TiffType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
};

// Bytes of one value of the type; 0 for codes without a size.
inline unsigned tiff_type_size(uint16_t type) {
  static constexpr unsigned kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type <= kDouble ? kSizes[type] : 0;
}

}  // namespace dng
