#include "colour/MaskedTables.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dng::colour {
namespace {

// The four samples around position p (0 at the first sample's centre) on
// an axis of n samples, held at the edges, with their Keys cubic weights
// (a = -0.75).
struct Taps {
  uint32_t at[4];
  float weight[4];
};

float keys(double t) {
  constexpr double a = -0.75;
  t = std::fabs(t);
  if (t <= 1) return static_cast<float>(((a + 2) * t - (a + 3)) * t * t + 1);
  if (t < 2) return static_cast<float>(((a * t - 5 * a) * t + 8 * a) * t - 4 * a);
  return 0.0f;
}

Taps taps(double p, uint32_t n) {
  const double x = p > -1 ? std::min(p, static_cast<double>(n)) : -1.0;  // NaN to -1 too
  const double base = std::floor(x);
  Taps t;
  for (int j = 0; j < 4; ++j) {
    const double i = base - 1 + j;
    t.at[j] = static_cast<uint32_t>(std::clamp(i, 0.0, static_cast<double>(n - 1)));
    t.weight[j] = keys(x - i);
  }
  return t;
}

}  // namespace

void MaskedTables::check() const {
  for (const Entry& e : tables) {
    e.table.check();
    if (e.mask >= static_cast<int>(masks.size())) throw std::invalid_argument("an RGB table names no mask given");
  }
  for (const MaskView& m : masks)
    if (m.width == 0 || m.height == 0 || m.values.size() != uint64_t{m.width} * m.height)
      throw std::invalid_argument("a mask's values do not fit its size");
}

void MaskedTables::row_weights(uint64_t y, uint64_t width, const GainPlacement& at, float* out) const {
  for (size_t k = 0; k < masks.size(); ++k) {
    const MaskView& m = masks[k];
    const Taps r = taps((at.top + static_cast<double>(y) + 0.5) / at.height * m.height - 0.5, m.height);
    float* o = out + k * width;
    for (uint64_t x = 0; x < width; ++x) {
      const Taps c = taps((at.left + static_cast<double>(x) + 0.5) / at.width * m.width - 0.5, m.width);
      float w = 0;
      for (int i = 0; i < 4; ++i) {
        const float* row = m.values.data() + uint64_t{r.at[i]} * m.width;
        float across = 0;
        for (int j = 0; j < 4; ++j) across += c.weight[j] * row[c.at[j]];
        w += r.weight[i] * across;
      }
      // Kept at the mask's own depth, as a resampled mask image would be.
      if (m.levels > 0) w = std::floor(w * m.levels + 0.5f) / m.levels;
      o[x] = w > 0 ? std::min(w, 1.0f) : 0.0f;  // NaN too
    }
  }
}

void MaskedTables::apply(float rgb[3], const float* m, uint64_t stride) const {
  float covered = 0;
  for (size_t k = 0; k < masks.size(); ++k) covered += m[k * stride];
  const float rest = 1 - std::min(covered, 1.0f);  // the background's weight
  const auto weight = [&](const Entry& e) { return e.mask < 0 ? rest : m[static_cast<uint64_t>(e.mask) * stride]; };
  if (sequential) {
    for (const Entry& e : tables) {
      const float w = weight(e);
      if (w <= 0) continue;
      float t[3] = {rgb[0], rgb[1], rgb[2]};
      e.table.apply(t);
      for (int c = 0; c < 3; ++c) rgb[c] += w * (t[c] - rgb[c]);
    }
    return;
  }
  // Weighted sum; where no background table is given, the background leaves
  // the pixel as it is.
  float sum[3] = {0, 0, 0}, total = 0;
  bool background = false;
  for (const Entry& e : tables) {
    background = background || e.mask < 0;
    const float w = weight(e);
    if (w <= 0) continue;
    float t[3] = {rgb[0], rgb[1], rgb[2]};
    e.table.apply(t);
    for (int c = 0; c < 3; ++c) sum[c] += w * t[c];
    total += w;
  }
  if (!background && rest > 0) {
    for (int c = 0; c < 3; ++c) sum[c] += rest * rgb[c];
    total += rest;
  }
  if (total > 0)
    for (int c = 0; c < 3; ++c) rgb[c] = sum[c] / total;
}

}  // namespace dng::colour
