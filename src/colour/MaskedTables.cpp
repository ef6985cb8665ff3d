#include "colour/MaskedTables.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dng::colour {
namespace {

// Sample position p (0 at the first sample's centre) on an axis of n
// samples: the two samples around it and the second one's weight.
struct Between {
  uint32_t a, b;
  float f;
};

Between between(double p, uint32_t n) {
  const double x = p > 0 ? std::min(p, static_cast<double>(n - 1)) : 0.0;  // NaN to 0 too
  const auto a = static_cast<uint32_t>(x);
  return {a, std::min(a + 1, n - 1), static_cast<float>(x - a)};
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
    const Between r = between((at.top + static_cast<double>(y) + 0.5) / at.height * m.height - 0.5, m.height);
    const float* up = m.values.data() + uint64_t{r.a} * m.width;
    const float* down = m.values.data() + uint64_t{r.b} * m.width;
    float* o = out + k * width;
    for (uint64_t x = 0; x < width; ++x) {
      const Between c = between((at.left + static_cast<double>(x) + 0.5) / at.width * m.width - 0.5, m.width);
      const float top = up[c.a] + c.f * (up[c.b] - up[c.a]), bottom = down[c.a] + c.f * (down[c.b] - down[c.a]);
      const float w = top + r.f * (bottom - top);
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
