/*
 * Resamples in two separable steps, using weight tables that axis_weights builds once per axis.
 * For each output row the covered source rows are summed at full width, then shrink_row reduces
 * that sum across. The mosaic variant keeps separate sums for the upper and lower rows of its
 * cells and bins them to RGB between the two steps. Bands only read the tables, own their row
 * buffers and write separate output rows, so they need no locking among themselves.
 */
#include "resample/AreaResample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dng/RowBands.h"

namespace dng::resample {
namespace {

// Output pixel k covers source pixels first[k] .. first[k] + count[k] - 1,
// weighed by weight[at[k] ..] (summing to 1).
struct AxisWeights {
  // Pixels can cover different numbers of sources, so all weights sit in one flat array and `at`
  // holds where each pixel's run begins.
  std::vector<uint64_t> first, at;
  std::vector<uint32_t> count;
  std::vector<float> weight;
};

// Shrinking 5 to 2 gives a scale of 2.5: pixel 0 covers sources 0 to 2 with weights 0.4, 0.4, 0.2,
// and pixel 1 covers 2 to 4 with 0.2, 0.4, 0.4. Source 2 is shared. n must not be zero.
AxisWeights axis_weights(uint64_t src, uint64_t n) {
  AxisWeights a;
  a.first.resize(n), a.at.resize(n), a.count.resize(n);
  const double scale = static_cast<double>(src) / static_cast<double>(n);
  for (uint64_t k = 0; k < n; ++k) {
    const double e0 = static_cast<double>(k) * scale, e1 = std::min(static_cast<double>(k + 1) * scale,
                                                                   static_cast<double>(src));
    const auto i0 = static_cast<uint64_t>(e0);
    // At least one source is taken and none past src, even if rounding moves an edge. Enlarging 2
    // to 4, pixel 1 spans 0.5 to 1 and takes source 0 with weight 1.
    const auto i1 = std::min(src, std::max(i0 + 1, static_cast<uint64_t>(std::ceil(e1))));
    a.first[k] = i0, a.at[k] = a.weight.size(), a.count[k] = static_cast<uint32_t>(i1 - i0);
    for (uint64_t i = i0; i < i1; ++i) {
      const double lo = std::max(e0, static_cast<double>(i)), hi = std::min(e1, static_cast<double>(i + 1));
      // Dividing by the clamped span, not by scale, keeps the sum at 1 up to float rounding.
      a.weight.push_back(static_cast<float>((hi - lo) / (e1 - e0)));
    }
  }
  return a;
}

// One row of `channels` floats per pixel shrunk across by `across`.
void shrink_row(const float* sum, const AxisWeights& across, unsigned channels, float* o) {
  const auto n = static_cast<uint64_t>(across.first.size());
  for (uint64_t x = 0; x < n; ++x, o += channels) {
    for (unsigned c = 0; c < channels; ++c) o[c] = 0.0f;
    const float* s = sum + across.first[x] * channels;
    for (uint32_t k = 0; k < across.count[x]; ++k, s += channels) {
      const float w = across.weight[across.at[x] + k];
      for (unsigned c = 0; c < channels; ++c) o[c] += w * s[c];
    }
  }
}

// sum += w * row over n floats.
void add_weighted(float* __restrict sum, const float* __restrict row, float w, uint64_t n) {
  // __restrict promises that sum and row do not overlap, which lets the loop be vectorised;
  // callers must keep to it.
  for (uint64_t i = 0; i < n; ++i) sum[i] += w * row[i];
}

}  // namespace

void area_resample(uint64_t width, uint64_t height, unsigned channels, const RowSource& rows, float* out,
                   uint64_t out_width, uint64_t out_height, unsigned threads) {
  const AxisWeights across = axis_weights(width, out_width), down = axis_weights(height, out_height);
  const uint64_t row_floats = width * channels;
  for_rows(out_height, threads, [&](uint64_t y0, uint64_t y1) {
    std::vector<float> scratch(row_floats), sum(row_floats);
    for (uint64_t y = y0; y < y1; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      // Each row is added before the next call to rows, which may overwrite scratch. A source row
      // straddling two output rows is fetched for both.
      for (uint32_t r = 0; r < down.count[y]; ++r)
        add_weighted(sum.data(), rows(down.first[y] + r, scratch.data()), down.weight[down.at[y] + r], row_floats);
      shrink_row(sum.data(), across, channels, out + y * out_width * channels);
    }
  });
}

void bin_area_resample(const Cells& cells, float* out, uint64_t out_width, uint64_t out_height, unsigned threads) {
  const AxisWeights across = axis_weights(cells.width, out_width), down = axis_weights(cells.height, out_height);
  float inverse[3] = {0, 0, 0};
  // Counts the sites of each colour: pattern 0, 1, 1, 2 gives 1, 2, 1 and so factors 1, 0.5, 1.
  // The floor of 1 avoids dividing by zero for an absent colour, which then stays 0. Pattern
  // values must be below 3.
  for (unsigned k = 0; k < 4; ++k) inverse[cells.pattern[k]] += 1;
  for (float& v : inverse) v = 1.0f / std::max(v, 1.0f);
  const uint64_t n = 2 * cells.width;  // samples of a cell row's upper (or lower) mosaic row
  for_rows(out_height, threads, [&](uint64_t y0, uint64_t y1) {
    std::vector<float> upper(n), lower(n), rgb(3 * cells.width);
    for (uint64_t y = y0; y < y1; ++y) {
      std::fill(upper.begin(), upper.end(), 0.0f);
      std::fill(lower.begin(), lower.end(), 0.0f);
      for (uint32_t r = 0; r < down.count[y]; ++r) {
        // A cell spans two mosaic rows and two floats, hence the doubling: cell row 3 starts at
        // mosaic row 6. The stride itself counts floats per mosaic row.
        const float* row = cells.mosaic + 2 * (cells.top + down.first[y] + r) * cells.stride + 2 * cells.left;
        const float w = down.weight[down.at[y] + r];
        add_weighted(upper.data(), row, w, n);
        add_weighted(lower.data(), row + cells.stride, w, n);
      }
      // The order matches pattern's 2 * dy + dx index, and a step of 2 * x moves each pointer to
      // the same site of cell x.
      const float* site[4] = {upper.data(), upper.data() + 1, lower.data(), lower.data() + 1};
      for (uint64_t x = 0; x < cells.width; ++x) {
        float v[3] = {0, 0, 0};
        for (unsigned k = 0; k < 4; ++k) v[cells.pattern[k]] += site[k][2 * x];
        for (unsigned c = 0; c < 3; ++c) rgb[3 * x + c] = v[c] * inverse[c];
      }
      shrink_row(rgb.data(), across, 3, out + y * out_width * 3);
    }
  });
}

}  // namespace dng::resample
