/*
 * Multiplies pixels by a gain interpolated from a grid of tables. Constructing the lookup works
 * out the horizontal grid position of each pixel column once; the caller then fetches one vertical
 * position per row and passes it with the column number for each pixel. The map is held by
 * reference, so it has to outlive the lookup.
 */
#include "colour/GainTablePixels.h"

#include <algorithm>
#include <cmath>

namespace dng::colour {
namespace {

// Position p (a fraction of the image) on an axis of `points` grid points.
GainLookup::Axis axis(double p, double origin, double spacing, uint32_t points) {
  // With 5 points, origin 0 and spacing 0.25, p = 0.6 gives x = 2.4: points 2 and 3 with f = 0.4.
  // Positions beyond the grid are held at its end points.
  const double x = std::clamp((p - origin) / spacing, 0.0, static_cast<double>(points - 1));
  GainLookup::Axis a;
  a.a = std::min(static_cast<uint32_t>(x), points - 1);
  a.b = std::min(a.a + 1, points - 1);
  a.f = static_cast<float>(x - a.a);
  return a;
}

}  // namespace

GainLookup::GainLookup(const GainTableMap& map, const GainPlacement& at, uint64_t columns)
    : map_(map), at_(at), columns_(columns) {
  for (uint64_t x = 0; x < columns; ++x)
    columns_[x] = axis((at.left + static_cast<double>(x) + 0.5) / at.width, map.origin_h, map.spacing_h, map.points_h);
}

GainLookup::Axis GainLookup::row(uint64_t y) const {
  return axis((at_.top + static_cast<double>(y) + 0.5) / at_.height, map_.origin_v, map_.spacing_v, map_.points_v);
}

void GainLookup::apply(float rgb[3], const Axis& row, uint64_t x, bool unclamped) const {
  const auto& w = map_.weights;
  const float mn = std::min({rgb[0], rgb[1], rgb[2]}), mx = std::max({rgb[0], rgb[1], rgb[2]});
  float weight = (w[0] * rgb[0] + w[1] * rgb[1] + w[2] * rgb[2] + w[3] * mn + w[4] * mx) * at_.exposure;
  weight = weight > 0 ? std::min(weight, 1.0f) : 0.0f;  // NaN too
  if (map_.gamma != 1.0f) weight = std::pow(weight, map_.gamma);
  // Along the table first (its position weight x N, not N - 1), then the
  // columns, then the rows.
  const uint32_t n = map_.table_points;
  const float pos = weight * static_cast<float>(n);
  // At weight 1 pos equals n, so i and j both stop at n - 1; f is then 1, but both ends are the
  // same entry and the last gain comes out.
  const uint32_t i = std::min(static_cast<uint32_t>(pos), n - 1), j = std::min(i + 1, n - 1);
  const float f = pos - static_cast<float>(i);
  const Axis& col = columns_[x];
  const auto at = [&](uint32_t v, uint32_t h) {
    const float* t = map_.gains.data() + (uint64_t{v} * map_.points_h + h) * n;
    return t[i] + f * (t[j] - t[i]);
  };
  const float top = at(row.a, col.a) + col.f * (at(row.a, col.b) - at(row.a, col.a));
  const float bottom = at(row.b, col.a) + col.f * (at(row.b, col.b) - at(row.b, col.a));
  const float gain = top + row.f * (bottom - top);
  for (int k = 0; k < 3; ++k) rgb[k] = unclamped ? rgb[k] * gain : std::clamp(rgb[k] * gain, 0.0f, 1.0f);
}

}  // namespace dng::colour
