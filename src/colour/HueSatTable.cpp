/*
 * Adjusts a pixel's hue, saturation and value by amounts interpolated from a three-axis table. The
 * pixel goes to hexcone HSV with hue counted in sextants (0 to 6), the eight table entries around
 * it are blended, and the changed colour is turned back into RGB. The lookup does no bounds checks
 * of its own and relies on the sizes that check() enforces.
 */
#include "colour/HueSatTable.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "io/Errors.h"

namespace dng::colour {
namespace {

float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }
float srgb_decode(float y) { return y <= 0.04045f ? y / 12.92f : std::pow((y + 0.055f) / 1.055f, 2.4f); }

}  // namespace

void HueSatTable::check() const {
  if (hues == 0 || sats < 2 || vals == 0)
    throw FormatError("hue/saturation table of " + std::to_string(hues) + "x" + std::to_string(sats) + "x" +
                      std::to_string(vals) + " divisions (hues >= 1, saturations >= 2, values >= 1)");
  // The product is taken in 64 bits, since three 32-bit divisions could wrap round to a size that
  // happens to match.
  if (data.size() != uint64_t{hues} * sats * vals * 3)
    throw FormatError("hue/saturation table holds " + std::to_string(data.size()) + " numbers, not " +
                      std::to_string(uint64_t{hues} * sats * vals * 3));
}

void HueSatTable::apply(float rgb[3]) const {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float d = mx - mn;
  float h = 0, s = mx > 0 ? d / mx : 0, v = mx;
  if (d > 0) {
    // Reds leaning to blue would come out negative; adding 6 keeps the hue at 0 or above, as the
    // table index needs.
    if (mx == r) h = (g - b) / d + (g < b ? 6.0f : 0.0f);
    else if (mx == g) h = 2 + (b - r) / d;
    else h = 4 + (r - g) / d;
  }
  // The reference indexes by the encoded value only when there is a value
  // axis; it decodes the result either way.
  const float vi = srgb_encoded && vals > 1 ? srgb_encode(v) : v;
  // Hue wraps around; saturation and value are held at their ends.
  const float hf = h * static_cast<float>(hues) / 6.0f;
  const float sf = std::clamp(s, 0.0f, 1.0f) * static_cast<float>(sats - 1);
  const float vf = std::clamp(vi, 0.0f, 1.0f) * static_cast<float>(vals - 1);
  const auto h0 = static_cast<uint32_t>(std::min<float>(std::floor(hf), static_cast<float>(hues - 1)));
  // The entry after the last hue is the first: with 90 hues, h = 5.95 gives hf = 89.25, blended
  // from entries 89 and 0.
  const uint32_t h1 = h0 + 1 == hues ? 0 : h0 + 1;
  // Stopping at sats - 2 leaves a valid upper neighbour: full saturation falls in the last cell
  // with fs = 1. This is why check() asks for two saturations.
  const auto s0 = static_cast<uint32_t>(std::min<float>(std::floor(sf), static_cast<float>(sats - 2)));
  const auto v0 = static_cast<uint32_t>(std::min<float>(std::floor(vf), static_cast<float>(vals > 1 ? vals - 2 : 0)));
  const float fh = hf - static_cast<float>(h0), fs = sf - static_cast<float>(s0), fv = vf - static_cast<float>(v0);
  const uint32_t v1 = vals > 1 ? v0 + 1 : v0;
  float shift = 0, sat = 0, val = 0;
  for (int corner = 0; corner < 8; ++corner) {
    const bool hb = corner & 1, sb = corner & 2, vb = corner & 4;
    const float wgt = (hb ? fh : 1 - fh) * (sb ? fs : 1 - fs) * (vb ? fv : 1 - fv);
    // With a single value division fv is 0, so the four upper corners drop out here.
    if (wgt == 0) continue;
    const uint64_t i = (uint64_t{vb ? v1 : v0} * hues + (hb ? h1 : h0)) * sats + (sb ? s0 + 1 : s0);
    shift += wgt * data[3 * i];
    sat += wgt * data[3 * i + 1];
    val += wgt * data[3 * i + 2];
  }
  // The table's shift is in degrees and h in sextants of 60 degrees: h = 5.5 shifted by 60 gives
  // 6.5, which wraps to 0.5.
  h += shift / 60.0f;
  h -= 6.0f * std::floor(h / 6.0f);
  s = std::min(s * sat, 1.0f);
  float vo = std::clamp(vi * val, 0.0f, 1.0f);
  if (srgb_encoded) vo = srgb_decode(vo);
  // Back from hexcone HSV.
  const float c = vo * s, m = vo - c;
  // A tiny negative hue can round to exactly 6 when wrapped; sector 5 with f = 1 then still gives
  // red.
  const int sector = std::min(static_cast<int>(h), 5);
  const float f = h - static_cast<float>(sector);
  const float rise = m + c * f, fall = m + c * (1 - f);
  switch (sector) {
    case 0: rgb[0] = vo, rgb[1] = rise, rgb[2] = m; break;
    case 1: rgb[0] = fall, rgb[1] = vo, rgb[2] = m; break;
    case 2: rgb[0] = m, rgb[1] = vo, rgb[2] = rise; break;
    case 3: rgb[0] = m, rgb[1] = fall, rgb[2] = vo; break;
    case 4: rgb[0] = rise, rgb[1] = m, rgb[2] = vo; break;
    default: rgb[0] = vo, rgb[1] = m, rgb[2] = fall; break;
  }
}

}  // namespace dng::colour
