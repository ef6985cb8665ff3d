/*
 * Passes a pixel through a three-dimensional colour table. The pixel is converted to the table's
 * primaries, encoded by a curve, interpolated between four corners of a grid cell, decoded and
 * converted back. The lookup indexes samples without bounds checks, so check() must have accepted
 * the table first.
 */
#include "colour/RgbTableStep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "colour/CurveTable.h"
#include "colour/HdrEncoding.h"

namespace dng::colour {

void RgbTableStep::check() const {
  // Fewer than two divisions would leave no cell, and divisions - 2 in apply() would wrap.
  if (divisions < 2 || samples.size() != uint64_t{divisions} * divisions * divisions * 3 || encode.size() < 2 ||
      decode.size() < 2)
    throw std::invalid_argument("an RGB table's samples or curves do not fit its divisions");
}

void RgbTableStep::apply(float rgb[3]) const {
  float v[3], rest[3];
  multiply(to_table, rgb, v);
  const CurveTable enc(encode), dec(decode);
  for (int k = 0; k < 3; ++k) {
    // Encoded HDR values stay clear of the encoding's pole at -1.
    const float x = hdr ? encode_hdr(std::max(v[k], -0.9f)) : v[k];
    const float held = unit(x);
    // An x of 1.2 is looked up as 1 and keeps 0.2 for later; infinities and NaN keep nothing.
    rest[k] = extend && std::isfinite(x) ? x - held : 0.0f;
    v[k] = enc(held);
  }
  // Tetrahedral interpolation: the cell's diagonal split in six by the order
  // of the fractions.
  const auto d = static_cast<float>(divisions - 1);
  uint32_t i[3];
  float f[3];
  for (int k = 0; k < 3; ++k) {
    const float x = v[k] * d;
    // A value of 1 belongs to the last cell: with 33 divisions x = 32, i = 31 and f = 1.
    i[k] = std::min(static_cast<uint32_t>(x), divisions - 2);
    f[k] = x - static_cast<float>(i[k]);
  }
  const auto at = [&](uint32_t r, uint32_t g, uint32_t b) {
    return samples.data() + ((uint64_t{i[0] + r} * divisions + (i[1] + g)) * divisions + (i[2] + b)) * 3;
  };
  const float fr = f[0], fg = f[1], fb = f[2];
  // Weights of the cell's corner 000, two corners on the path, and 111.
  const float* c0 = at(0, 0, 0);
  const float* c3 = at(1, 1, 1);
  const float *c1, *c2;
  float w0, w1, w2, w3;
  // Fractions 0.7, 0.4, 0.2 give weights 0.3, 0.3, 0.2, 0.2, which sum to 1. On a tie the corner
  // that differs between branches has weight 0, so either branch gives the same colour.
  if (fr >= fg && fg >= fb) {
    c1 = at(1, 0, 0), c2 = at(1, 1, 0), w0 = 1 - fr, w1 = fr - fg, w2 = fg - fb, w3 = fb;
  } else if (fr >= fb && fb >= fg) {
    c1 = at(1, 0, 0), c2 = at(1, 0, 1), w0 = 1 - fr, w1 = fr - fb, w2 = fb - fg, w3 = fg;
  } else if (fb >= fr && fr >= fg) {
    c1 = at(0, 0, 1), c2 = at(1, 0, 1), w0 = 1 - fb, w1 = fb - fr, w2 = fr - fg, w3 = fg;
  } else if (fg >= fr && fr >= fb) {
    c1 = at(0, 1, 0), c2 = at(1, 1, 0), w0 = 1 - fg, w1 = fg - fr, w2 = fr - fb, w3 = fb;
  } else if (fg >= fb && fb >= fr) {
    c1 = at(0, 1, 0), c2 = at(0, 1, 1), w0 = 1 - fg, w1 = fg - fb, w2 = fb - fr, w3 = fr;
  } else {
    c1 = at(0, 0, 1), c2 = at(0, 1, 1), w0 = 1 - fb, w1 = fb - fg, w2 = fg - fr, w3 = fr;
  }
  for (int k = 0; k < 3; ++k) {
    // For HDR the kept part was measured on encoded values, so it is added before decode_hdr.
    v[k] = dec(w0 * c0[k] + w1 * c1[k] + w2 * c2[k] + w3 * c3[k]) + rest[k];
    if (hdr) v[k] = decode_hdr(v[k]);
  }
  multiply(from_table, v, rgb);
  if (!hdr)
    for (int k = 0; k < 3; ++k) rgb[k] = unit(rgb[k]);
}

}  // namespace dng::colour
