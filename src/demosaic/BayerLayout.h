// Which colour each site of a 2x2 Bayer pattern holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace dng::demosaic {

struct BayerLayout {
  // colour[r][c] of the site at row r % 2, column c % 2: 0 red, 1 green, 2 blue.
  std::array<std::array<uint8_t, 2>, 2> colour{};
  uint8_t at(uint64_t y, uint64_t x) const { return colour[y & 1][x & 1]; }
};

// From CFAPattern's four colours (row by row); anything but one red, one blue
// and two diagonal greens is refused with UnsupportedError.
BayerLayout bayer_layout(const std::array<uint8_t, 4>& pattern);

// A mosaic needs two rows and two columns to hold its pattern.
void check_size(uint64_t width, uint64_t height);

// The part of the image a demosaic writes: columns [x0, x0 + width), rows
// [y0, y0 + height); the samples around it are read as they are.
struct Region {
  uint64_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// Throws std::invalid_argument for a region not inside the image.
void check_region(const Region& region, uint64_t width, uint64_t height);

// The mosaic's view: W x H samples, rows `stride` apart.
template <class T>
struct Mosaic {
  const T* data = nullptr;
  uint64_t width = 0, height = 0, stride = 0;
  const T* row(uint64_t y) const { return data + y * stride; }
};

// Where a demosaic hands each band of rows it made: rows [first, first +
// rows) of the region, `rows` rows of region.width * 3 floats.
using BandSink = std::function<void(uint64_t first, uint64_t rows, const float* data)>;

// Reflection about the first and last sample (-1 -> 1, n -> n - 2), which
// keeps a 2x2 pattern's phase.
inline uint64_t reflect(int64_t i, uint64_t n) {
  if (n < 2) return 0;
  const int64_t last = static_cast<int64_t>(n) - 1;
  while (i < 0 || i > last) i = i < 0 ? -i : 2 * last - i;
  return static_cast<uint64_t>(i);
}

}  // namespace dng::demosaic
