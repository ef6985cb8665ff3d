#include "colour/RenderPixels.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "colour/CurveTable.h"
#include "dng/RowBands.h"

namespace dng::colour {
namespace {

// The display steps with their numbers in one place, copied by each worker:
// the output may alias nothing here, but the compiler cannot know that.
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
        hdr(s.hdr),
        tone_one(tone(1.0f)),
        tone_slope((tone(1.0f) - tone(0.999f)) / 0.001f) {}

  // HDR values to [0, 1] and back: e(16) = 1.
  static float encode_hdr(float x) { return x * (256 + x) / (256 * (1 + x)); }
  static float decode_hdr(float y) { return 16 * (8 * y - 8 + std::sqrt(64 * y * y - 127 * y + 64)); }

  // A table; with HDR and a value axis, on encoded values.
  void apply_table(const HueSatTable& t, float rgb[3]) const {
    const bool encoded = hdr && t.vals > 1;
    if (encoded)
      for (int k = 0; k < 3; ++k) rgb[k] = encode_hdr(std::max(rgb[k], 0.0f));
    t.apply(rgb);
    if (encoded)
      for (int k = 0; k < 3; ++k) rgb[k] = decode_hdr(rgb[k]);
  }

  float tone_of(float x) const {
    if (!hdr) return tone(x);
    const float e = encode_hdr(x);
    return decode_hdr(e <= 1 ? tone(e) : tone_one + tone_slope * (e - 1));
  }

  float ramp(float x) const {
    if (x <= black - round) return 0.0f;
    if (x >= black + round) return hdr ? (x - black) * inverse_range : std::min((x - black) * inverse_range, 1.0f);
    const float t = x - black + round;
    return t * t * round_scale;
  }

  // The tone curve on the largest and smallest channel; the middle one keeps
  // its place between them, so hues stay.
  void apply_tone(float rgb[3]) const {
    for (int k = 0; k < 3; ++k) rgb[k] = hdr ? (rgb[k] > 0 ? rgb[k] : 0.0f) : unit(rgb[k]);
    int hi = 0, lo = 0;
    for (int k = 1; k < 3; ++k) {
      if (rgb[k] > rgb[hi]) hi = k;
      if (rgb[k] < rgb[lo]) lo = k;
    }
    if (hi == lo) {
      const float v = tone_of(rgb[0]);
      rgb[0] = rgb[1] = rgb[2] = v;
      return;
    }
    const int mid = 3 - hi - lo;
    const float th = tone_of(rgb[hi]), tl = tone_of(rgb[lo]);
    rgb[mid] = tl + (th - tl) * (rgb[mid] - rgb[lo]) / (rgb[hi] - rgb[lo]);
    rgb[hi] = th, rgb[lo] = tl;
  }

  // Pixel x of a row whose gain-map axis is `row`.
  void operator()(const float* in, float out[3], const GainLookup::Axis& row, uint64_t x) const {
    float v[3];
    for (int k = 0; k < 3; ++k) v[k] = std::min(in[k], clip[k]);
    multiply(to_working, v, out);
    for (int k = 0; k < 3; ++k) out[k] = unit(out[k]);
    if (hue_sat) apply_table(*hue_sat, out);
    if (gain) gain->apply(out, row, x, hdr);
    for (int k = 0; k < 3; ++k) out[k] = ramp(out[k]);
    if (look) apply_table(*look, out);
    apply_tone(out);
    if (rgb_table) rgb_table->apply(out);
    multiply(to_output, out, v);
    if (hdr) {
      for (int k = 0; k < 3; ++k) out[k] = std::isnan(v[k]) ? 0.0f : v[k];  // unclamped, linear
      return;
    }
    for (int k = 0; k < 3; ++k) out[k] = has_transfer ? transfer(unit(v[k])) : unit(v[k]);
  }
};

// Where input pixel (i, j) of a W x H image goes: out row and column as
// offsets plus multiples of i and j.
struct Placement {
  int64_t row0, row_i, row_j, col0, col_i, col_j;
  uint64_t out_width;
};

Placement placement(unsigned orientation, uint64_t w, uint64_t h) {
  const auto W = static_cast<int64_t>(w), H = static_cast<int64_t>(h);
  switch (orientation) {
    case 2: return {0, 1, 0, W - 1, 0, -1, w};
    case 3: return {H - 1, -1, 0, W - 1, 0, -1, w};
    case 4: return {H - 1, -1, 0, 0, 0, 1, w};
    case 5: return {0, 0, 1, 0, 1, 0, h};
    case 6: return {0, 0, 1, H - 1, -1, 0, h};
    case 7: return {W - 1, 0, -1, H - 1, -1, 0, h};
    case 8: return {W - 1, 0, -1, 0, 1, 0, h};
    default: return {0, 1, 0, 0, 0, 1, w};
  }
}

template <class T>
inline void put(T* o, const float v[3]) {
  if constexpr (std::is_same_v<T, float>) {
    o[0] = v[0], o[1] = v[1], o[2] = v[2];
  } else {
    constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    for (int k = 0; k < 3; ++k) o[k] = static_cast<T>(unit(v[k]) * top + 0.5f);
  }
}

template <class T>
void render_to(const RgbView& in, const RenderSteps& s, unsigned orientation, T* out, unsigned threads) {
  const Placement p = placement(orientation, in.width, in.height);
  std::optional<GainLookup> gain;
  if (s.display && !s.gain_map.gains.empty()) gain.emplace(s.gain_map, s.gain_placement, in.width);
  // Input pixel (i, j) goes to out_row(i) + j * step.
  const int64_t step = (p.row_j * static_cast<int64_t>(p.out_width) + p.col_j) * 3;
  for_rows(in.height, threads, [&](uint64_t y0, uint64_t y1) {
    // The steps' numbers in locals: the output may not alias them, but the
    // compiler cannot know that.
    const Matrix3 m = s.camera_to_working;
    const float c0 = s.clip[0], c1 = s.clip[1], c2 = s.clip[2];
    for (uint64_t i = y0; i < y1; ++i) {
      const float* src = in.data + i * in.stride;
      const auto ii = static_cast<int64_t>(i);
      T* o = out + ((p.row0 + p.row_i * ii) * static_cast<int64_t>(p.out_width) + p.col0 + p.col_i * ii) * 3;
      if (!s.display) {
        for (uint64_t j = 0; j < in.width; ++j, src += 3, o += step) {
          const float r = std::min(src[0], c0), g = std::min(src[1], c1), b = std::min(src[2], c2);
          const float v[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                              m[6] * r + m[7] * g + m[8] * b};
          put(o, v);
        }
        continue;
      }
      const DisplayPixel display(s, gain ? &*gain : nullptr);
      const GainLookup::Axis row = gain ? gain->row(i) : GainLookup::Axis{};
      for (uint64_t j = 0; j < in.width; ++j, src += 3, o += step) {
        float v[3];
        display(src, v, row, j);
        put(o, v);
      }
    }
  });
}

}  // namespace

void render(const RgbView& in, const RenderSteps& s, unsigned orientation, float* out, unsigned threads) {
  render_to(in, s, orientation, out, threads);
}
void render(const RgbView& in, const RenderSteps& s, unsigned orientation, uint16_t* out, unsigned threads) {
  render_to(in, s, orientation, out, threads);
}
void render(const RgbView& in, const RenderSteps& s, unsigned orientation, uint8_t* out, unsigned threads) {
  render_to(in, s, orientation, out, threads);
}

}  // namespace dng::colour
