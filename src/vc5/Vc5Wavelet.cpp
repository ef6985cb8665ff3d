#include "vc5/Vc5Wavelet.h"

#include <algorithm>
#include <vector>

namespace dng::vc5 {
namespace {

int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

// The 1-D kernel's edge forms on n >= 3 lowpass L and highpass H values:
// even and odd results of the first and last positions (the middle ones are
// written out in the loops below).
struct Pair {
  int32_t even, odd;
};

inline Pair kernel_first(int32_t l0, int32_t l1, int32_t l2, int32_t h) {
  return {((11 * l0 - 4 * l1 + l2 + 4) >> 3) + h, ((5 * l0 + 4 * l1 - l2 + 4) >> 3) - h};
}
inline Pair kernel_last(int32_t l0, int32_t l1, int32_t l2, int32_t h) {  // l0 = L[n-1], l1 = L[n-2], l2 = L[n-3]
  return {((5 * l0 + 4 * l1 - l2 + 4) >> 3) + h, ((11 * l0 - 4 * l1 + l2 + 4) >> 3) - h};
}

// Columns: rows 2i and 2i+1 of the output from rows of L and H, all
// columns at once (w wide), values halved and saturated.
void vertical(const int16_t* low, const int16_t* high, uint32_t w, uint32_t h, int16_t* out) {
  for (uint32_t i = 0; i < h; ++i) {
    const int16_t* hi = high + size_t{i} * w;
    int16_t* even = out + size_t{2 * i} * w;
    int16_t* odd = even + w;
    const auto row = [&](uint32_t r) { return low + size_t{r} * w; };
    if (i == 0 || i == h - 1) {
      const bool first = i == 0;
      const int16_t* a = first ? row(0) : row(h - 1);
      const int16_t* b = first ? row(1) : row(h - 2);
      const int16_t* c = first ? row(2) : row(h - 3);
      for (uint32_t x = 0; x < w; ++x) {
        const Pair p = first ? kernel_first(a[x], b[x], c[x], hi[x]) : kernel_last(a[x], b[x], c[x], hi[x]);
        even[x] = static_cast<int16_t>(clamp16(p.even >> 1));
        odd[x] = static_cast<int16_t>(clamp16(p.odd >> 1));
      }
      continue;
    }
    const int16_t* prev = row(i - 1);
    const int16_t* cur = row(i);
    const int16_t* next = row(i + 1);
    for (uint32_t x = 0; x < w; ++x) {
      const int32_t l = cur[x], d = prev[x] - next[x];
      even[x] = static_cast<int16_t>(clamp16((((d + 4) >> 3) + l + hi[x]) >> 1));
      odd[x] = static_cast<int16_t>(clamp16((((4 - d) >> 3) + l - hi[x]) >> 1));
    }
  }
}

template <uint32_t kPrescale>
inline int32_t scaled(int32_t v) {
  if constexpr (kPrescale == 2) return clamp16(v * 2);
  return std::clamp(v >> 1, 0, 16383);
}

// One row: columns 2i and 2i+1 of the output from L and H of w values; the
// last column is dropped when out_width is odd. even and odd: w values each
// of scratch, so that the loops run on whole vectors.
template <uint32_t kPrescale>
void horizontal(const int16_t* low, const int16_t* high, uint32_t w, uint32_t out_width, int16_t* out,
                int16_t* even, int16_t* odd) {
  Pair p = kernel_first(low[0], low[1], low[2], high[0]);
  even[0] = static_cast<int16_t>(scaled<kPrescale>(p.even));
  odd[0] = static_cast<int16_t>(scaled<kPrescale>(p.odd));
  for (uint32_t i = 1; i + 1 < w; ++i) {
    const int32_t l = low[i], d = low[i - 1] - low[i + 1];
    even[i] = static_cast<int16_t>(scaled<kPrescale>(((d + 4) >> 3) + l + high[i]));
    odd[i] = static_cast<int16_t>(scaled<kPrescale>(((4 - d) >> 3) + l - high[i]));
  }
  p = kernel_last(low[w - 1], low[w - 2], low[w - 3], high[w - 1]);
  even[w - 1] = static_cast<int16_t>(scaled<kPrescale>(p.even));
  odd[w - 1] = static_cast<int16_t>(scaled<kPrescale>(p.odd));
  const uint32_t pairs = out_width / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    out[2 * i] = even[i];
    out[2 * i + 1] = odd[i];
  }
  if (out_width & 1) out[out_width - 1] = even[pairs];
}

}  // namespace

void inverse_level(const LevelBands& b, uint32_t prescale, uint32_t out_width, uint32_t out_height, int16_t* out) {
  const uint32_t w = b.width, h = b.height;
  std::vector<int16_t> p(size_t{w} * 2 * h), q(size_t{w} * 2 * h);
  vertical(b.ll, b.hl, w, h, p.data());
  vertical(b.lh, b.hh, w, h, q.data());
  std::vector<int16_t> even(w), odd(w);
  for (uint32_t y = 0; y < out_height; ++y) {
    const int16_t* low = p.data() + size_t{y} * w;
    const int16_t* high = q.data() + size_t{y} * w;
    if (prescale == 2)
      horizontal<2>(low, high, w, out_width, out + size_t{y} * out_width, even.data(), odd.data());
    else
      horizontal<0>(low, high, w, out_width, out + size_t{y} * out_width, even.data(), odd.data());
  }
}

}  // namespace dng::vc5
