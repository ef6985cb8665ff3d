/*
 * Fills in the two missing colours of each mosaic site by averaging its nearest neighbours of that
 * colour. Both output styles share bilinear_rows: run() has the workers write straight into the
 * caller's image, while bilinear_bands() gives it a small buffer per row range and passes each
 * filled band to the sink. Size and region are checked before any rows are handed out, since the
 * border handling relies on at least two rows and columns.
 */
#include "demosaic/Bilinear.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "dng/RowBands.h"
#include "io/Errors.h"

namespace dng::demosaic {
namespace {

// Weights in 1/256: the kernels of a Bayer pattern are halves and quarters.
template <class T>
T half(T a, T b) {
  if constexpr (std::is_same_v<T, float>) {
    return 0.5f * a + 0.5f * b;
  } else {
    // Adding 128 before the shift rounds halves up: 1 and 2 give (128 + 256 + 128) >> 8 = 2.
    return static_cast<T>((128u * a + 128u * b + 128u) >> 8);
  }
}

template <class T>
T quarter(T a, T b, T c, T d) {
  if constexpr (std::is_same_v<T, float>) {
    return 0.25f * a + 0.25f * b + 0.25f * c + 0.25f * d;
  } else {
    return static_cast<T>((64u * a + 64u * b + 64u * c + 64u * d + 128u) >> 8);
  }
}

template <class T>
void bilinear_rows(const Mosaic<T>& m, const BayerLayout& layout, const Region& region, T* out, uint64_t r0,
                   uint64_t r1) {
  const uint64_t w = m.width, h = m.height;
  for (uint64_t y = region.y0 + r0; y < region.y0 + r1; ++y) {
    const T* up = m.row(reflect(static_cast<int64_t>(y) - 1, h));
    const T* mid = m.row(y);
    const T* down = m.row(reflect(static_cast<int64_t>(y) + 1, h));
    // Output rows count from the region's top, so workers with different row ranges write to
    // separate parts of out.
    T* o = out + (y - region.y0) * region.width * 3;
    for (uint64_t x = region.x0; x < region.x0 + region.width; ++x, o += 3) {
      // Mirrors the column at either edge, as reflect() does for rows. The parity of x - 1 and x +
      // 1 is kept, so the neighbour still has the expected colour.
      const uint64_t l = x == 0 ? 1 : x - 1;
      const uint64_t r = x + 1 < w ? x + 1 : w - 2;
      const uint8_t own = layout.at(y, x);
      o[own] = mid[x];
      if (own == 1) {
        // Green site: the colour beside it from west and east, the other from north and south.
        o[layout.at(y, x + 1)] = half(mid[l], mid[r]);
        o[layout.at(y + 1, x)] = half(up[x], down[x]);
      } else {
        o[1] = quarter(up[x], down[x], mid[l], mid[r]);
        // Red is 0 and blue is 2, so 2 - own is the opposite one, which sits on the four
        // diagonals.
        o[2 - own] = quarter(up[l], up[r], down[l], down[r]);
      }
    }
  }
}

template <class T>
void run(const Mosaic<T>& m, const BayerLayout& layout, const Region& region, T* out, unsigned threads) {
  check_size(m.width, m.height);
  check_region(region, m.width, m.height);
  for_rows(region.height, threads, [&](uint64_t r0, uint64_t r1) { bilinear_rows(m, layout, region, out, r0, r1); });
}

}  // namespace

void bilinear(const Mosaic<uint16_t>& m, const BayerLayout& layout, const Region& region, uint16_t* out,
              unsigned threads) {
  run(m, layout, region, out, threads);
}
void bilinear_bands(const Mosaic<float>& m, const BayerLayout& layout, const Region& region, const BandSink& sink,
                    unsigned threads) {
  check_size(m.width, m.height);
  check_region(region, m.width, m.height);
  constexpr uint64_t kBand = 64;
  for_rows(region.height, threads, [&](uint64_t r0, uint64_t r1) {
    std::vector<float> local(std::min(kBand, r1 - r0) * region.width * 3);
    for (uint64_t y = r0; y < r1; y += kBand) {
      // The last band may be short: 100 rows are made as 64, then 36.
      const uint64_t rows = std::min(kBand, r1 - y);
      // Rows y.. of the region written from the buffer's start.
      const Region part{region.x0, region.y0 + y, region.width, rows};
      bilinear_rows(m, layout, part, local.data(), 0, rows);
      // y counts from the region's top. The next band overwrites local, so the sink must finish
      // with the data before it returns.
      sink(y, rows, local.data());
    }
  });
}

void bilinear(const Mosaic<float>& m, const BayerLayout& layout, const Region& region, float* out, unsigned threads) {
  run(m, layout, region, out, threads);
}

}  // namespace dng::demosaic
