// One RGB table of a profile applied to linear ProPhoto pixels: to the
// table's primaries, its curve, a tetrahedral lookup, back.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/Matrix3.h"

namespace dng::colour {

struct RgbTableStep {
  uint32_t divisions = 0;      // D along each axis
  std::vector<float> samples;  // D^3 RGB triples in [0, 1], R outermost, B innermost
  Matrix3 to_table{}, from_table{};   // linear ProPhoto to the table's primaries and back
  bool extend = false;         // what the clamp to [0, 1] cuts off is added back after the lookup
  bool hdr = false;            // under an HDR profile: on HDR-encoded values, nothing clamped after
  std::vector<float> encode, decode;  // the table's curve and its inverse, n + 1 samples each
  bool empty() const { return samples.empty(); }
  // Throws std::invalid_argument when the parts do not fit together.
  void check() const;
  // One pixel of linear ProPhoto, held in [0, 1] after (unless hdr).
  void apply(float rgb[3]) const;
};

}  // namespace dng::colour
