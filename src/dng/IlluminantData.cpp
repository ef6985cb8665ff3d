/*
 * Decodes an illuminant tag through a byte cursor: read_light takes the type first, which decides
 * whether two chromaticity rationals or a counted spectrum follow, and values out of range give
 * nullopt.
 */
#include "dng/IlluminantData.h"

#include "io/ByteCursor.h"

namespace dng {
namespace {

bool chromaticity(double v) { return v >= 1e-6 && v <= 0.999999; }

std::optional<IlluminantData> read_light(ByteCursor& c) {
  IlluminantData d;
  d.type = c.u16();
  if (d.type == 0) {
    d.x = c.rational();
    d.y = c.rational();
    if (!chromaticity(d.x) || !chromaticity(d.y)) return std::nullopt;
    return d;
  }
  if (d.type != 1) return std::nullopt;
  const uint32_t n = c.u32();
  if (n < 2 || n > 1000) return std::nullopt;
  d.first_nm = c.rational();
  d.spacing_nm = c.rational();
  // The bytes for all n samples are checked before resize sets memory aside: 31 samples need 8 *
  // 31 = 248 bytes left.
  if (!(d.first_nm > 0) || !(d.spacing_nm > 0) || !c.has(8 * size_t{n})) return std::nullopt;
  d.samples.resize(n);
  for (double& s : d.samples) s = c.rational();
  return d;
}

}  // namespace

std::optional<IlluminantData> parse_illuminant_data(const uint8_t* data, size_t size, bool le) {
  if (size < 2 || size > 10000) return std::nullopt;
  return read_optional(data, size, le, read_light);
}

}  // namespace dng
