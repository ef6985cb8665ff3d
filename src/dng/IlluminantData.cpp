#include "dng/IlluminantData.h"

#include "io/Endian.h"

namespace dng {
namespace {

double rational(const uint8_t* p, bool le) {
  const uint32_t num = load_u32(p, le), den = load_u32(p + 4, le);
  return den == 0 ? 0.0 : static_cast<double>(num) / den;
}

bool chromaticity(double v) { return v >= 1e-6 && v <= 0.999999; }

}  // namespace

std::optional<IlluminantData> parse_illuminant_data(const uint8_t* data, size_t size, bool le) {
  if (size < 2 || size > 10000) return std::nullopt;
  IlluminantData d;
  d.type = load_u16(data, le);
  if (d.type == 0) {
    if (size < 18) return std::nullopt;
    d.x = rational(data + 2, le);
    d.y = rational(data + 10, le);
    if (!chromaticity(d.x) || !chromaticity(d.y)) return std::nullopt;
    return d;
  }
  if (d.type != 1 || size < 22) return std::nullopt;
  const uint32_t n = load_u32(data + 2, le);
  if (n < 2 || n > 1000 || size < 22 + 8 * size_t{n}) return std::nullopt;
  d.first_nm = rational(data + 6, le);
  d.spacing_nm = rational(data + 14, le);
  if (!(d.first_nm > 0) || !(d.spacing_nm > 0)) return std::nullopt;
  d.samples.resize(n);
  for (uint32_t i = 0; i < n; ++i) d.samples[i] = rational(data + 22 + 8 * size_t{i}, le);
  return d;
}

}  // namespace dng
