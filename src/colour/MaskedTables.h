// RGBTables named after semantic masks (sky, skin...), each weighted at a
// pixel by its mask there, with the background table (or no change) where
// the masks leave room: a weighted sum, or one table after another in file
// order.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/GainTablePixels.h"
#include "colour/RgbTableStep.h"

namespace dng::colour {

// A mask over the whole stage-3 image (placed by its MaskSubArea), its
// values in [0, 1], row-major; levels: its integer codes' top (255 for an
// 8-bit mask), 0 for float masks.
struct MaskView {
  std::vector<float> values;
  uint32_t width = 0, height = 0;
  float levels = 0;
};

struct MaskedTables {
  struct Entry {
    RgbTableStep table;
    int mask = -1;  // index into masks; -1: the background table
  };
  bool sequential = false;
  std::vector<Entry> tables;  // in file order
  std::vector<MaskView> masks;

  bool empty() const { return tables.empty(); }
  // Throws std::invalid_argument when the parts do not fit together.
  void check() const;
  // Each mask's weight along row y of the rendered image: masks.size() runs
  // of `width` values, mask k's at out[k * width]; `at` places the rendered
  // pixels in stage 3 (Keys cubic between mask samples, held at the edges,
  // rounded to the mask's levels).
  void row_weights(uint64_t y, uint64_t width, const GainPlacement& at, float* out) const;
  // One pixel of linear ProPhoto; m[k * stride] is mask k's weight there.
  void apply(float rgb[3], const float* m, uint64_t stride) const;
};

}  // namespace dng::colour
