#include "dng/GainTableMap.h"

#include <bit>
#include <cmath>

#include "io/Endian.h"
#include "pixels/FloatSamples.h"

namespace dng {
namespace {

constexpr uint64_t kMaxGains = uint64_t{1} << 24;

class Fields {
 public:
  Fields(const uint8_t* data, bool little_endian) : data_(data), le_(little_endian) {}
  uint32_t u32() { return load_u32(next(4), le_); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(load_u64(next(8), le_)); }

 private:
  const uint8_t* next(size_t n) {
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  const uint8_t* data_;
  bool le_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<GainTableMap> parse_gain_table_map(const uint8_t* data, size_t size, bool le, bool version2) {
  const size_t header = version2 ? 80 : 64;
  if (size < header) return std::nullopt;
  Fields f(data, le);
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
    if (m.data_type > 3 || !(m.gamma >= 0.125f && m.gamma <= 8.0f) || !(m.gain_min >= 1.0f / 4096) ||
        !(m.gain_max <= 4096.0f) || !(m.gain_min <= m.gain_max))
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
  const size_t each = kSizes[m.data_type];
  const auto n = static_cast<size_t>(count);
  if ((size - header) / each < n) return std::nullopt;
  m.gains.resize(n);
  const uint8_t* p = data + header;
  const float range = m.gain_max - m.gain_min;
  for (size_t i = 0; i < n; ++i, p += each) {
    switch (m.data_type) {
      case 0: m.gains[i] = m.gain_min + static_cast<float>(*p) / 255.0f * range; break;
      case 1: m.gains[i] = m.gain_min + static_cast<float>(load_u16(p, le)) / 65535.0f * range; break;
      case 2: m.gains[i] = half_to_float(load_u16(p, le)); break;
      default: m.gains[i] = std::bit_cast<float>(load_u32(p, le)); break;
    }
    if (!std::isfinite(m.gains[i])) return std::nullopt;
  }
  return m;
}

}  // namespace dng
