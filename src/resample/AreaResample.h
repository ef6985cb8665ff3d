// Shrinking an image so that each output pixel is the mean of the source
// area it covers (parts of pixels weighed by their share), one band of
// output rows per worker.
#pragma once

#include <cstdint>
#include <functional>

namespace dng::resample {

// Source row y, `channels` floats per pixel: a pointer into the image, or
// into `scratch` (width * channels floats) after filling it.
using RowSource = std::function<const float*(uint64_t y, float* scratch)>;

// width x height pixels to out_width x out_height (all at least 1; a side
// larger than its source repeats pixels), written as rows of
// out_width * channels floats.
void area_resample(uint64_t width, uint64_t height, unsigned channels, const RowSource& rows, float* out,
                   uint64_t out_width, uint64_t out_height, unsigned threads);

// A Bayer mosaic's 2x2 cells as RGB pixels: its red, the mean of its greens,
// its blue. pattern[2 * dy + dx] is the colour (0, 1, 2) at (dy, dx) of a
// cell; rows `stride` floats apart; cells counted from (left, top).
struct Cells {
  const float* mosaic = nullptr;
  uint64_t stride = 0, left = 0, top = 0, width = 0, height = 0;  // in cells
  unsigned pattern[4] = {0, 1, 1, 2};
};

// The cells binned to RGB, then area-resampled as above. Binning and the
// mean over rows commute, so the rows are summed first and each output row
// is binned once.
void bin_area_resample(const Cells& cells, float* out, uint64_t out_width, uint64_t out_height, unsigned threads);

}  // namespace dng::resample
