// The encoding an HDR profile's steps work in: linear values of 0 to 16 to
// [0, 1] and back (e(16) = 1).
#pragma once

#include <cmath>

namespace dng::colour {

inline float encode_hdr(float x) { return x * (256 + x) / (256 * (1 + x)); }
inline float decode_hdr(float y) { return 16 * (8 * y - 8 + std::sqrt(64 * y * y - 127 * y + 64)); }

}  // namespace dng::colour
