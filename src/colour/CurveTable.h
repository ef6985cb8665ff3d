// A curve sampled at n + 1 points over [0, 1], read by linear interpolation;
// inputs held in [0, 1] first (NaN to 0).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dng::colour {

// x held in [0, 1]; NaN to 0.
inline float unit(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }

struct CurveTable {
  const float* v = nullptr;
  float n = 0;
  explicit CurveTable(const std::vector<float>& t) : v(t.data()), n(static_cast<float>(t.size() - 1)) {}
  float operator()(float x) const {
    const float p = unit(x) * n;
    const auto i = static_cast<int32_t>(std::min(p, n - 1));
    return v[i] + (v[i + 1] - v[i]) * (p - static_cast<float>(i));
  }
};

}  // namespace dng::colour
