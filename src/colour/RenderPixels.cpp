/*
 * Renders bands of camera RGB rows into an output image turned to its orientation. Constructing
 * RenderBands fixes the output placement and the gain lookup for the whole image; each call then
 * handles some input rows, either with just the clip and matrix or through the full display steps.
 * Display rows go to a row kernel when one serves the current level, otherwise pixel by pixel. The
 * steps are held by reference and must outlive the RenderBands object.
 */
#include "colour/RenderPixels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "colour/DisplayPixel.h"
#include "colour/DisplayRows.h"
#include "dng/RowBands.h"

namespace dng::colour {
namespace {

// Where input pixel (i, j) of a W x H image goes: out row and column as
// offsets plus multiples of i and j.
struct Placement {
  int64_t row0, row_i, row_j, col0, col_i, col_j;
  uint64_t out_width;
};

// For orientation 6 a 4 x 3 image becomes 3 wide: input row i, column j lands in output row j,
// column 2 - i. Values outside 2 to 8 leave the image as it is.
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
    // The cast truncates, so adding 0.5 rounds to nearest: 0.5 in 8 bits gives 127.5 + 0.5 = 128.
    constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    for (int k = 0; k < 3; ++k) o[k] = static_cast<T>(unit(v[k]) * top + 0.5f);
  }
}

template <class T>
using RowKernel = void (*)(const DisplayPixel&, const float*, uint64_t, const RowContext&, T*, int64_t);

// The display rows' kernel at this level; none for the per-pixel form.
template <class T>
RowKernel<T> row_kernel(Simd level) {
  switch (level) {
    case Simd::scalar: return nullptr;
    case Simd::baseline: return &baseline::display_row;
    case Simd::avx2: return &avx2::display_row;
    case Simd::avx512: return &avx512::display_row;
  }
  // Reached only by a value that is no enumerator; null sends the caller to the per-pixel form.
  return nullptr;
}

}  // namespace

// Set up in the constructor and only read afterwards, so copies of a RenderBands share one
// instance.
struct RenderBands::Parts {
  Placement p;
  int64_t step;  // input pixel (i, j) goes to row(out, i) + j * step
  std::optional<GainLookup> gain;
  template <class T>
  T* row(T* out, uint64_t i) const {
    const auto ii = static_cast<int64_t>(i);
    // Gives the address of the row's first input pixel, which need not be the lowest address of
    // the row: where step is negative, the later pixels lie before it.
    return out + ((p.row0 + p.row_i * ii) * static_cast<int64_t>(p.out_width) + p.col0 + p.col_i * ii) * 3;
  }
};

RenderBands::RenderBands(const RenderSteps& steps, uint64_t width, uint64_t height, unsigned orientation)
    : steps_(steps), width_(width) {
  auto parts = std::make_shared<Parts>();
  parts->p = placement(orientation, width, height);
  // Counted in floats or integers of the output, not bytes. In the 4 x 3 example for orientation 6
  // it is (1 * 3 + 0) * 3 = 9, one output row down per input column; for orientation 3 it is -3.
  parts->step = (parts->p.row_j * static_cast<int64_t>(parts->p.out_width) + parts->p.col_j) * 3;
  // The width is that of the input, since gains are looked up by input column whatever the
  // orientation.
  if (steps.display && !steps.gain_map.gains.empty()) parts->gain.emplace(steps.gain_map, steps.gain_placement, width);
  parts_ = std::move(parts);
}

template <class T>
void RenderBands::rows_to(const RgbView& band, uint64_t first, T* out) const {
  const RenderSteps& s = steps_;
  const int64_t step = parts_->step;
  const GainLookup* gain = parts_->gain ? &*parts_->gain : nullptr;
  if (s.display) {
    display_rows(band, first, out, DisplayPixel(s, gain), gain);
    return;
  }
  // The steps' numbers in locals: the output may not alias them, but the
  // compiler cannot know that.
  const Matrix3 m = s.camera_to_working;
  const float c0 = s.clip[0], c1 = s.clip[1], c2 = s.clip[2];
  for (uint64_t r = 0; r < band.height; ++r) {
    const float* src = band.data + r * band.stride;
    T* o = parts_->row(out, first + r);
    for (uint64_t j = 0; j < width_; ++j, src += 3, o += step) {
      // Clipping has to come before the matrix, which would otherwise spread a channel's excess
      // over all three outputs.
      const float r0 = std::min(src[0], c0), g = std::min(src[1], c1), b = std::min(src[2], c2);
      const float v[3] = {m[0] * r0 + m[1] * g + m[2] * b, m[3] * r0 + m[4] * g + m[5] * b,
                          m[6] * r0 + m[7] * g + m[8] * b};
      // Nothing clamps the matrix result for float output, so values may lie outside [0, 1]; the
      // integer types are held to the range in put().
      put(o, v);
    }
  }
}

template <class T>
void RenderBands::display_rows(const RgbView& band, uint64_t first, T* out, const DisplayPixel& display,
                               const GainLookup* gain) const {
  const int64_t step = parts_->step;
  // The row kernels leave out the HDR steps, so an HDR profile takes the per-pixel path at any
  // level.
  const auto kernel = steps_.hdr ? nullptr : row_kernel<T>(simd_level());
  // One buffer serves the whole band, refilled for each row; being local to the call, it is not
  // shared between workers.
  std::vector<float> weights(display.masked ? display.masked->masks.size() * width_ : 0);
  for (uint64_t r = 0; r < band.height; ++r) {
    const uint64_t i = first + r;
    const float* src = band.data + r * band.stride;
    T* o = parts_->row(out, i);
    RowContext row;
    // Gain and mask positions follow the input row i, counted from the top of the image and not of
    // the band.
    if (gain) row.gain = gain->row(i);
    if (display.masked) {
      display.masked->row_weights(i, width_, steps_.gain_placement, weights.data());
      row.masks = weights.data(), row.mask_stride = width_;
    }
    if (kernel) {
      kernel(display, src, width_, row, o, step);
      continue;
    }
    for (uint64_t j = 0; j < width_; ++j, src += 3, o += step) {
      float v[3];
      display(src, v, row, j);
      put(o, v);
    }
  }
}

void RenderBands::rows(const RgbView& band, uint64_t first, float* out) const { rows_to(band, first, out); }
void RenderBands::rows(const RgbView& band, uint64_t first, uint16_t* out) const { rows_to(band, first, out); }
void RenderBands::rows(const RgbView& band, uint64_t first, uint8_t* out) const { rows_to(band, first, out); }

namespace {

template <class T>
void render_to(const RgbView& in, const RenderSteps& s, unsigned orientation, T* out, unsigned threads) {
  const RenderBands bands(s, in.width, in.height, orientation);
  for_rows(in.height, threads, [&](uint64_t y0, uint64_t y1) {
    // Each band starts at its own input row but gets the whole output, because a band may become a
    // set of columns there. Different input rows never land on the same output pixel, so bands do
    // not overwrite each other.
    bands.rows(RgbView{in.data + y0 * in.stride, in.width, y1 - y0, in.stride}, y0, out);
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
