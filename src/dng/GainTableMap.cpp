#include "dng/GainTableMap.h"

#include <cmath>

#include "io/ByteCursor.h"
#include "pixels/FloatSamples.h"

namespace dng {
namespace {

constexpr uint64_t kMaxGains = uint64_t{1} << 24;
constexpr float kLowestGain = 1.0f / 4096, kHighestGain = 4096.0f;

std::optional<GainTableMap> read_map(ByteCursor& f, bool version2) {
  GainTableMap m;
  m.points_v = f.u32();
  m.points_h = f.u32();
  m.spacing_v = f.f64();
  m.spacing_h = f.f64();
  m.origin_v = f.f64();
  m.origin_h = f.f64();
  m.table_points = f.u32();
  for (float& w : m.weights) w = f.f32();
  if (version2) {
    m.data_type = f.u32();
    m.gamma = f.f32();
    m.gain_min = f.f32();
    m.gain_max = f.f32();
    if (m.data_type > 3 || !(m.gamma >= 0.125f && m.gamma <= 8.0f) || !(m.gain_min >= kLowestGain) ||
        !(m.gain_max <= kHighestGain) || !(m.gain_min <= m.gain_max))
      return std::nullopt;
  }
  if (m.points_v < 1 || m.points_h < 1 || m.table_points < 1) return std::nullopt;
  // An axis of one point has no spacing to speak of.
  if (m.points_v == 1) m.spacing_v = 1, m.origin_v = 0;
  if (m.points_h == 1) m.spacing_h = 1, m.origin_h = 0;
  if (!(m.spacing_v > 0) || !(m.spacing_h > 0) || !std::isfinite(m.spacing_v) || !std::isfinite(m.spacing_h) ||
      !std::isfinite(m.origin_v) || !std::isfinite(m.origin_h))
    return std::nullopt;
  for (float w : m.weights)
    if (!std::isfinite(w)) return std::nullopt;
  const unsigned __int128 count = static_cast<unsigned __int128>(m.points_v) * m.points_h * m.table_points;
  if (count >= kMaxGains) return std::nullopt;
  static constexpr size_t kSizes[] = {1, 2, 2, 4};
  const auto n = static_cast<size_t>(count);
  if (f.left() / kSizes[m.data_type] < n) return std::nullopt;  // before the gains are set aside
  m.gains.resize(n);
  const float range = m.gain_max - m.gain_min;
  for (float& g : m.gains) {
    switch (m.data_type) {
      case 0: g = m.gain_min + static_cast<float>(f.u8()) / 255.0f * range; break;
      case 1: g = m.gain_min + static_cast<float>(f.u16()) / 65535.0f * range; break;
      case 2: g = half_to_float(f.u16()); break;
      default: g = f.f32(); break;
    }
    // Float gains are not bound by GainMin and GainMax (writers leave those
    // at 1 for them), but a gain outside the range those may take (a 0, a
    // negative, a huge one) marks a damaged map: it is not used, rather than
    // blackening or blowing out the picture.
    if (!(g >= kLowestGain && g <= kHighestGain)) return std::nullopt;
  }
  return m;
}

}  // namespace

std::optional<GainTableMap> parse_gain_table_map(const uint8_t* data, size_t size, bool le, bool version2) {
  return read_optional(data, size, le, [&](ByteCursor& c) { return read_map(c, version2); });
}

}  // namespace dng
