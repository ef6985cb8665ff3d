// ProfileGainTableMap applied to linear ProPhoto pixels: each pixel's gain
// from the map's grid around its place in the whole stage-3 image, and from
// the table at its weighted brightness.
#pragma once

#include <cstdint>
#include <vector>

#include "dng/GainTableMap.h"

namespace dng::colour {

// Where the rendered pixels lie in stage 3 (the crop's origin and the whole
// image's size), and 2^BaselineExposure, which scales the weights.
struct GainPlacement {
  double left = 0, top = 0, width = 1, height = 1;
  float exposure = 1;
};

class GainLookup {
 public:
  // One interpolation along a grid axis: points a and b, b's weight f.
  struct Axis {
    uint32_t a = 0, b = 0;
    float f = 0;
  };

  // columns: how many pixels a rendered row has.
  GainLookup(const GainTableMap& map, const GainPlacement& at, uint64_t columns);
  Axis row(uint64_t y) const;
  // Pixel (y, x) of the rendered image, its row's axis given; held in
  // [0, 1] unless unclamped (HDR).
  void apply(float rgb[3], const Axis& row, uint64_t x, bool unclamped = false) const;

 private:
  const GainTableMap& map_;
  GainPlacement at_;
  std::vector<Axis> columns_;
};

}  // namespace dng::colour
