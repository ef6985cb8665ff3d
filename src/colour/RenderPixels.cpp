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
  const auto i = static_cast<size_t>(std::min(p, n - 1));
  return t[i] + (t[i + 1] - t[i]) * (p - static_cast<float>(i));
}

inline float ramp(float x, const RenderSteps& s) {
  const float bk = s.ramp_black, wh = s.ramp_white, rho = s.ramp_round;
  if (x <= bk - rho) return 0.0f;
  if (x >= bk + rho) return std::min((x - bk) / (wh - bk), 1.0f);
  const float t = x - bk + rho;
  return t * t / (4 * rho * (wh - bk));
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
void render_to(const RgbView& in, const RenderSteps& s, unsigned orientation, T* out, unsigned threads) {
  const Placement p = placement(orientation, in.width, in.height);
  for_rows(in.height, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t i = y0; i < y1; ++i) {
      const float* src = in.data + i * in.stride;
      const auto ii = static_cast<int64_t>(i);
      for (uint64_t j = 0; j < in.width; ++j) {
        const auto jj = static_cast<int64_t>(j);
        const auto r = static_cast<uint64_t>(p.row0 + p.row_i * ii + p.row_j * jj);
        const auto c = static_cast<uint64_t>(p.col0 + p.col_i * ii + p.col_j * jj);
        T* o = out + (r * p.out_width + c) * 3;
        float v[3];
        pixel(s, src + 3 * j, v);
        if constexpr (std::is_same_v<T, float>) {
          o[0] = v[0], o[1] = v[1], o[2] = v[2];
        } else {
          constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
          for (int k = 0; k < 3; ++k) o[k] = static_cast<T>(std::floor(unit(v[k]) * top + 0.5f));
        }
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
