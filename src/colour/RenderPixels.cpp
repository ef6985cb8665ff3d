#include "colour/RenderPixels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "dng/RowBands.h"

namespace dng::colour {
namespace {

// x held in [0, 1]; NaN to 0.
inline float unit(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }

inline void multiply(const Matrix3& m, const float in[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

// A table of n + 1 samples over [0, 1], linearly interpolated; x clamped first.
inline float lookup(const std::vector<float>& t, float x) {
  const auto n = static_cast<float>(t.size() - 1);
  const float p = unit(x) * n;
  const auto i = static_cast<int32_t>(std::min(p, n - 1));
  return t[static_cast<size_t>(i)] + (t[static_cast<size_t>(i) + 1] - t[static_cast<size_t>(i)]) * (p - static_cast<float>(i));
}

inline float ramp(float x, const RenderSteps& s) {
  const float bk = s.ramp_black, wh = s.ramp_white, rho = s.ramp_round;
  if (x <= bk - rho) return 0.0f;
  const float inv = 1.0f / (wh - bk);  // hoisted out of the pixel loop by the compiler
  if (x >= bk + rho) return std::min((x - bk) * inv, 1.0f);
  const float t = x - bk + rho;
  return t * t * inv / (4 * rho);
}

// The tone curve on the largest and smallest channel; the middle one keeps
// its place between them, so hues stay.
inline void tone(const std::vector<float>& t, float rgb[3]) {
  for (int k = 0; k < 3; ++k) rgb[k] = unit(rgb[k]);
  int hi = 0, lo = 0;
  for (int k = 1; k < 3; ++k) {
    if (rgb[k] > rgb[hi]) hi = k;
    if (rgb[k] < rgb[lo]) lo = k;
  }
  if (hi == lo) {
    const float v = lookup(t, rgb[0]);
    rgb[0] = rgb[1] = rgb[2] = v;
    return;
  }
  const int mid = 3 - hi - lo;
  const float th = lookup(t, rgb[hi]), tl = lookup(t, rgb[lo]);
  rgb[mid] = tl + (th - tl) * (rgb[mid] - rgb[lo]) / (rgb[hi] - rgb[lo]);
  rgb[hi] = th, rgb[lo] = tl;
}

void pixel(const RenderSteps& s, const float* in, float out[3]) {
  float v[3];
  for (int k = 0; k < 3; ++k) v[k] = std::min(in[k], s.clip[k]);
  multiply(s.camera_to_working, v, out);
  if (!s.display) return;
  for (int k = 0; k < 3; ++k) out[k] = unit(out[k]);
  if (!s.hue_sat.empty()) s.hue_sat.apply(out);
  for (int k = 0; k < 3; ++k) out[k] = ramp(out[k], s);
  if (!s.look.empty()) s.look.apply(out);
  tone(s.tone, out);
  multiply(s.working_to_output, out, v);
  for (int k = 0; k < 3; ++k) {
    const float x = unit(v[k]);
    out[k] = s.transfer.empty() ? x : lookup(s.transfer, x);
  }
}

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
      for (uint64_t j = 0; j < in.width; ++j, src += 3, o += step) {
        float v[3];
        pixel(s, src, v);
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
