// The display steps in blocks of pixels, one array per channel, so that the
// compiler can work several pixels per instruction. Built once per
// instruction set with DNG_KERNEL_NS naming it; floating-point contraction is
// off so that every build gives the per-pixel form's exact numbers.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "colour/DisplayRows.h"

#ifndef DNG_KERNEL_NS
#error "DNG_KERNEL_NS names the instruction set this file is built for"
#endif

namespace dng::colour::DNG_KERNEL_NS {
namespace {

constexpr uint64_t kBlock = 256;

struct Block {
  alignas(64) float r[kBlock];
  alignas(64) float g[kBlock];
  alignas(64) float b[kBlock];
};

// unit() without branches: NaN to 0 as well (max keeps its first operand
// when a comparison fails).
inline float held(float x) { return std::max(0.0f, std::min(x, 1.0f)); }

// CurveTable's lookup over n values, in place.
void curve(const CurveTable& c, float* __restrict x, uint64_t n) {
  const float* __restrict v = c.v;
  const float top = c.n, last = c.n - 1;
  uint64_t j = 0;
#ifdef __AVX2__
  const __m256 top8 = _mm256_set1_ps(top), last8 = _mm256_set1_ps(last), zero = _mm256_setzero_ps(),
               one = _mm256_set1_ps(1.0f);
  for (; j + 8 <= n; j += 8) {
    // The same operations as below, eight at a time: min(x, 1) keeps x
    // unless 1 < x, max(0, .) gives 0 for NaN.
    const __m256 held8 = _mm256_max_ps(zero, _mm256_min_ps(_mm256_loadu_ps(x + j), one));
    const __m256 p = _mm256_mul_ps(held8, top8);
    const __m256i i = _mm256_cvttps_epi32(_mm256_min_ps(p, last8));
    const __m256 a = _mm256_i32gather_ps(v, i, 4), b = _mm256_i32gather_ps(v + 1, i, 4);
    const __m256 f = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
    _mm256_storeu_ps(x + j, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)));
  }
#endif
  for (; j < n; ++j) {
    const float p = held(x[j]) * top;
    const auto i = static_cast<int32_t>(std::min(p, last));
    const float a = v[i], b = v[i + 1];
    x[j] = a + (b - a) * (p - static_cast<float>(i));
  }
}

// A step with no vector form, pixel by pixel.
template <class F>
void each_pixel(Block& k, uint64_t n, F&& f) {
  for (uint64_t j = 0; j < n; ++j) {
    float p[3] = {k.r[j], k.g[j], k.b[j]};
    f(p, j);
    k.r[j] = p[0], k.g[j] = p[1], k.b[j] = p[2];
  }
}

void clip_and_convert(const DisplayPixel& d, const float* __restrict src, Block& k, uint64_t n) {
  const float c0 = d.clip[0], c1 = d.clip[1], c2 = d.clip[2];
  const Matrix3 m = d.to_working;
  for (uint64_t j = 0; j < n; ++j) {
    const float r = std::min(src[3 * j], c0), g = std::min(src[3 * j + 1], c1), b = std::min(src[3 * j + 2], c2);
    k.r[j] = held(m[0] * r + m[1] * g + m[2] * b);
    k.g[j] = held(m[3] * r + m[4] * g + m[5] * b);
    k.b[j] = held(m[6] * r + m[7] * g + m[8] * b);
  }
}

void ramp(const DisplayPixel& d, float* __restrict x, uint64_t n) {
  const float lo = d.black - d.round, hi = d.black + d.round, black = d.black, inv = d.inverse_range,
              round = d.round, scale = d.round_scale;
  for (uint64_t j = 0; j < n; ++j) {
    const float v = x[j], t = v - black + round;
    const float above = std::min((v - black) * inv, 1.0f);
    x[j] = v <= lo ? 0.0f : v >= hi ? above : t * t * scale;
  }
}

// The tone curve on the largest and smallest channel, the middle one kept
// between them; ties resolved as the per-pixel form does (the first largest,
// the first smallest).
void tone(const DisplayPixel& d, Block& k, uint64_t n) {
  alignas(64) float hi[kBlock], lo[kBlock];
  for (uint64_t j = 0; j < n; ++j) {
    const float r = held(k.r[j]), g = held(k.g[j]), b = held(k.b[j]);
    k.r[j] = r, k.g[j] = g, k.b[j] = b;
    const float h = g > r ? g : r, l = g < r ? g : r;
    hi[j] = b > h ? b : h;
    lo[j] = b < l ? b : l;
  }
  alignas(64) float th[kBlock], tl[kBlock];
  std::copy(hi, hi + n, th);
  std::copy(lo, lo + n, tl);
  curve(d.tone, th, n);
  curve(d.tone, tl, n);
  for (uint64_t j = 0; j < n; ++j) {
    const float r = k.r[j], g = k.g[j], b = k.b[j];
    // Which channel is the first largest (h) and the first smallest (l); all
    // three equal when r is both.
    const bool h0 = !(g > r) & !(b > r), h1 = (g > r) & !(b > g), h2 = !h0 & !h1;
    const bool l0 = !(g < r) & !(b < r), l1 = (g < r) & !(b < g), l2 = !l0 & !l1;
    const bool flat = h0 & l0;
    const float span = hi[j] - lo[j], low = lo[j], t0 = tl[j], t1 = th[j];
    const float mr = t0 + (t1 - t0) * (r - low) / span;
    const float mg = t0 + (t1 - t0) * (g - low) / span;
    const float mb = t0 + (t1 - t0) * (b - low) / span;
    k.r[j] = h0 ? t1 : l0 ? t0 : mr;
    k.g[j] = (h1 | flat) ? t1 : l1 ? t0 : mg;
    k.b[j] = (h2 | flat) ? t1 : l2 ? t0 : mb;
  }
}

template <class T>
void output(const DisplayPixel& d, Block& k, uint64_t n, T* __restrict out, int64_t step) {
  const Matrix3 m = d.to_output;
  for (uint64_t j = 0; j < n; ++j) {
    const float r = k.r[j], g = k.g[j], b = k.b[j];
    k.r[j] = held(m[0] * r + m[1] * g + m[2] * b);
    k.g[j] = held(m[3] * r + m[4] * g + m[5] * b);
    k.b[j] = held(m[6] * r + m[7] * g + m[8] * b);
  }
  if (d.has_transfer) {
    curve(d.transfer, k.r, n);
    curve(d.transfer, k.g, n);
    curve(d.transfer, k.b, n);
  }
  if constexpr (std::is_same_v<T, float>) {
    for (uint64_t j = 0; j < n; ++j) {
      T* o = out + static_cast<int64_t>(j) * step;
      o[0] = k.r[j], o[1] = k.g[j], o[2] = k.b[j];
    }
  } else {
    constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    alignas(64) T q[3][kBlock];
    for (uint64_t j = 0; j < n; ++j) {
      q[0][j] = static_cast<T>(static_cast<int32_t>(held(k.r[j]) * top + 0.5f));
      q[1][j] = static_cast<T>(static_cast<int32_t>(held(k.g[j]) * top + 0.5f));
      q[2][j] = static_cast<T>(static_cast<int32_t>(held(k.b[j]) * top + 0.5f));
    }
    if (step == 3) {
      for (uint64_t j = 0; j < n; ++j) out[3 * j] = q[0][j], out[3 * j + 1] = q[1][j], out[3 * j + 2] = q[2][j];
    } else {
      for (uint64_t j = 0; j < n; ++j) {
        T* o = out + static_cast<int64_t>(j) * step;
        o[0] = q[0][j], o[1] = q[1][j], o[2] = q[2][j];
      }
    }
  }
}

template <class T>
void rows(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row, T* out,
          int64_t step) {
  Block k;
  for (uint64_t x0 = 0; x0 < width; x0 += kBlock) {
    const uint64_t n = std::min(kBlock, width - x0);
    clip_and_convert(d, src + 3 * x0, k, n);
    if (d.hue_sat) each_pixel(k, n, [&](float* p, uint64_t) { d.hue_sat->apply(p); });
    if (d.gain) each_pixel(k, n, [&](float* p, uint64_t j) { d.gain->apply(p, row.gain, x0 + j); });
    ramp(d, k.r, n);
    ramp(d, k.g, n);
    ramp(d, k.b, n);
    if (d.look) each_pixel(k, n, [&](float* p, uint64_t) { d.look->apply(p); });
    tone(d, k, n);
    if (d.masked)
      each_pixel(k, n, [&](float* p, uint64_t j) { d.masked->apply(p, row.masks + x0 + j, row.mask_stride); });
    else if (d.rgb_table)
      each_pixel(k, n, [&](float* p, uint64_t) { d.rgb_table->apply(p); });
    output(d, k, n, out + static_cast<int64_t>(x0) * step, step);
  }
}

}  // namespace

void display_row(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row, float* out,
                 int64_t step) {
  rows(d, src, width, row, out, step);
}
void display_row(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row,
                 uint16_t* out, int64_t step) {
  rows(d, src, width, row, out, step);
}
void display_row(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row,
                 uint8_t* out, int64_t step) {
  rows(d, src, width, row, out, step);
}

}  // namespace dng::colour::DNG_KERNEL_NS
