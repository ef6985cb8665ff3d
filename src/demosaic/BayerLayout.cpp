/*
 * Validates a demosaic's inputs up front: four CFA colours become a 2x2 lookup table, and a
 * pattern, mosaic size or region that cannot be handled ends in an exception.
 */
#include "demosaic/BayerLayout.h"

#include <stdexcept>
#include <string>

#include "io/Errors.h"

namespace dng::demosaic {

BayerLayout bayer_layout(const std::array<uint8_t, 4>& p) {
  BayerLayout b;
  b.colour = {{{p[0], p[1]}, {p[2], p[3]}}};
  const bool greens_diagonal = (p[0] == 1 && p[3] == 1) || (p[1] == 1 && p[2] == 1);
  int red = 0, blue = 0;
  for (uint8_t c : p) red += c == 0, blue += c == 2;
  // Diagonal greens leave two sites, which the counts force to be one red and one blue: 0,1,1,2
  // passes, while 1,0,0,1 has two reds and is refused.
  if (!greens_diagonal || red != 1 || blue != 1)
    throw UnsupportedError("CFA pattern " + std::to_string(p[0]) + std::to_string(p[1]) + std::to_string(p[2]) +
                           std::to_string(p[3]) +
                           " is not a Bayer pattern (one red, one blue, two diagonal greens); "
                           "only Bayer 2x2 mosaics are demosaiced");
  return b;
}

void check_size(uint64_t width, uint64_t height) {
  if (width < 2 || height < 2)
    throw UnsupportedError("a " + std::to_string(width) + "x" + std::to_string(height) +
                           " mosaic is too small to demosaic (2x2 at least)");
}

void check_region(const Region& r, uint64_t width, uint64_t height) {
  // The origin tests come first so that width - x0 cannot wrap; a sum x0 + width could overflow
  // for huge values.
  if (r.width == 0 || r.height == 0 || r.x0 > width || r.y0 > height || r.width > width - r.x0 ||
      r.height > height - r.y0)
    throw std::invalid_argument("the region is not inside the " + std::to_string(width) + "x" +
                                std::to_string(height) + " mosaic");
}

}  // namespace dng::demosaic
