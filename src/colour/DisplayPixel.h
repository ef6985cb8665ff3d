// The display steps of one pixel with their numbers in one place: the
// scalar form every faster path is held to.
#pragma once

#include <algorithm>
#include <cmath>

#include "colour/CurveTable.h"
#include "colour/GainTablePixels.h"
#include "colour/HdrEncoding.h"
#include "colour/HueSatTable.h"
#include "colour/Matrix3.h"
#include "colour/RenderPixels.h"
#include "colour/RgbTableStep.h"

namespace dng::colour {

// What a pixel's steps need of its row: the gain map's row axis, and the
// masks' weights along the row (mask k's at masks[k * mask_stride + x]).
struct RowContext {
  GainLookup::Axis gain;
  const float* masks = nullptr;
  uint64_t mask_stride = 0;
};

// Copied by each worker: the output may alias nothing here, but the compiler
// cannot know that.
struct DisplayPixel {
  Matrix3 to_working, to_output;
  float clip[3];
  float black, inverse_range, round, round_scale;  // the exposure ramp
  CurveTable tone, transfer;
  bool has_transfer;
  const HueSatTable* hue_sat;
  const HueSatTable* look;
  const GainLookup* gain;
  const RgbTableStep* rgb_table;
  const MaskedTables* masked;
  bool hdr;
  float tone_one, tone_slope;  // HDR: the tone curve past 1 is a line

  DisplayPixel(const RenderSteps& s, const GainLookup* gain_lookup)
      : to_working(s.camera_to_working),
        to_output(s.working_to_output),
        clip{s.clip[0], s.clip[1], s.clip[2]},
        black(s.ramp_black),
        inverse_range(1.0f / (s.ramp_white - s.ramp_black)),
        round(s.ramp_round),
        round_scale(s.ramp_round > 0 ? 1.0f / (4 * s.ramp_round * (s.ramp_white - s.ramp_black)) : 0.0f),
        tone(s.tone),
        transfer(s.transfer.empty() ? s.tone : s.transfer),
        has_transfer(!s.transfer.empty()),
        hue_sat(s.hue_sat.empty() ? nullptr : &s.hue_sat),
        look(s.look.empty() ? nullptr : &s.look),
        gain(gain_lookup),
        rgb_table(s.rgb_table.empty() ? nullptr : &s.rgb_table),
        masked(s.masked_tables.empty() ? nullptr : &s.masked_tables),
        hdr(s.hdr),
        tone_one(tone(1.0f)),
        tone_slope((tone(1.0f) - tone(0.999f)) / 0.001f) {}

  // A table; with HDR and a value axis, on encoded values.
  void apply_table(const HueSatTable& t, float rgb[3]) const {
    const bool encoded = hdr && t.vals > 1;
    if (encoded)
      for (int k = 0; k < 3; ++k) rgb[k] = encode_hdr(std::max(rgb[k], 0.0f));
    t.apply(rgb);
    if (encoded)
      for (int k = 0; k < 3; ++k) rgb[k] = decode_hdr(rgb[k]);
  }

  // The curve of an encoded HDR value: past 1 a line.
  float encoded_tone(float e) const { return e <= 1 ? tone(e) : tone_one + tone_slope * (e - 1); }

  float ramp(float x) const {
    if (x <= black - round) return 0.0f;
    if (x >= black + round) return hdr ? (x - black) * inverse_range : std::min((x - black) * inverse_range, 1.0f);
    const float t = x - black + round;
    return t * t * round_scale;
  }

  // The tone curve on the largest and smallest channel; the middle one keeps
  // its place between them, so hues stay. HDR: all of it on encoded values,
  // decoded after.
  void apply_tone(float rgb[3]) const {
    for (int k = 0; k < 3; ++k) rgb[k] = hdr ? encode_hdr(rgb[k] > 0 ? rgb[k] : 0.0f) : unit(rgb[k]);
    int hi = 0, lo = 0;
    for (int k = 1; k < 3; ++k) {
      if (rgb[k] > rgb[hi]) hi = k;
      if (rgb[k] < rgb[lo]) lo = k;
    }
    const auto curve = [this](float x) { return hdr ? encoded_tone(x) : tone(x); };
    if (hi == lo) {
      rgb[0] = rgb[1] = rgb[2] = curve(rgb[0]);
    } else {
      const int mid = 3 - hi - lo;
      const float th = curve(rgb[hi]), tl = curve(rgb[lo]);
      rgb[mid] = tl + (th - tl) * (rgb[mid] - rgb[lo]) / (rgb[hi] - rgb[lo]);
      rgb[hi] = th, rgb[lo] = tl;
    }
    if (hdr)
      for (int k = 0; k < 3; ++k) rgb[k] = decode_hdr(rgb[k]);
  }

  // Pixel x of a row.
  void operator()(const float* in, float out[3], const RowContext& row, uint64_t x) const {
    float v[3];
    for (int k = 0; k < 3; ++k) v[k] = std::min(in[k], clip[k]);
    multiply(to_working, v, out);
    for (int k = 0; k < 3; ++k) out[k] = unit(out[k]);
    if (hue_sat) apply_table(*hue_sat, out);
    if (gain) gain->apply(out, row.gain, x, hdr);
    for (int k = 0; k < 3; ++k) out[k] = ramp(out[k]);
    if (look) apply_table(*look, out);
    apply_tone(out);
    if (masked) masked->apply(out, row.masks + x, row.mask_stride);
    else if (rgb_table) rgb_table->apply(out);
    multiply(to_output, out, v);
    if (hdr) {
      for (int k = 0; k < 3; ++k) out[k] = std::isnan(v[k]) ? 0.0f : v[k];  // unclamped, linear
      return;
    }
    for (int k = 0; k < 3; ++k) out[k] = has_transfer ? transfer(unit(v[k])) : unit(v[k]);
  }
};

}  // namespace dng::colour
