// A 3x3 colour matrix, row-major, and its product with one pixel.
#pragma once

#include <array>

namespace dng::colour {

using Matrix3 = std::array<float, 9>;

inline void multiply(const Matrix3& m, const float in[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

}  // namespace dng::colour
