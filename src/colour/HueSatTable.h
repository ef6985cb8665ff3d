// A camera profile's hue/saturation/value table (HueSatMap, LookTable):
// shifts and scales looked up by a colour's hexcone HSV in linear ProPhoto.
#pragma once

#include <cstdint>
#include <vector>

namespace dng::colour {

struct HueSatTable {
  uint32_t hues = 0, sats = 0, vals = 1;
  // (hue shift in degrees, saturation scale, value scale) for every entry:
  // value outermost, then hue, saturation fastest.
  std::vector<float> data;
  bool srgb_encoded = false;  // the value axis indexed by the sRGB-encoded value
  bool empty() const { return data.empty(); }
  // Throws FormatError when the size does not match the divisions.
  void check() const;
  // One pixel of linear ProPhoto in [0, 1], changed in place.
  void apply(float rgb[3]) const;
};

}  // namespace dng::colour
