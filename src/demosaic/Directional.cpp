#include "demosaic/Directional.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dng/ParallelDecode.h"

namespace dng::demosaic {
namespace {

constexpr int64_t kPad = 3;        // mirrored samples beyond each side of a row
constexpr uint64_t kBand = 64;     // output rows worked on at a time, in cache
constexpr float kFlat = 1e-6f;     // keeps weights finite where a direction is flat

// Rows of one plane, kept in a ring of n (a power of two) rows: virtual row
// y (any row of the band, or around it) lands at y mod n, each with kPad
// mirrored samples on both sides. Virtual rows outside the image are computed
// from mirrored mosaic rows, which gives the mirror of the rows inside, as
// the kernels are symmetric.
class RingRows {
 public:
  RingRows(uint64_t w, uint64_t n) : w_(w), stride_(w + 2 * kPad), mask_(n - 1), v_(static_cast<size_t>(stride_ * n)) {}
  float* row(int64_t y) { return v_.data() + (static_cast<uint64_t>(y) & mask_) * stride_ + kPad; }
  void mirror(float* r) const {
    for (int64_t k = 1; k <= kPad; ++k) {
      r[-k] = r[reflect(-k, w_)];
      r[static_cast<int64_t>(w_) - 1 + k] = r[reflect(static_cast<int64_t>(w_) - 1 + k, w_)];
    }
  }

 private:
  uint64_t w_, stride_, mask_;
  std::vector<float> v_;
};

// The mean of a and b, each weighted by 1 / (its direction's gradient)^2:
// the smoother direction counts more. One division.
inline float blend(float a, float b, float gradient_a, float gradient_b) {
  const float ga = gradient_a + kFlat, gb = gradient_b + kFlat;
  const float wa = gb * gb, wb = ga * ga;
  return (wa * a + wb * b) / (wa + wb);
}

inline uint8_t colour_at(const BayerLayout& layout, int64_t y, int64_t x) {
  return layout.at(static_cast<uint64_t>(y), static_cast<uint64_t>(x));
}

// One worker's planes, reused band after band. Rows are made as late as
// possible and dropped as soon as no later row needs them: output row y
// needs the differences and green of rows y - 1 .. y + 1, green row y + 1
// the mosaic up to y + 3; a few rows of each stay in cache.
struct Band {
  Band(uint64_t w) : M(w, 8), G(w, 4), DR(w, 4), DB(w, 4) {}
  RingRows M, G, DR, DB;
};

void green_row(const BayerLayout& layout, Band& b, int64_t y, int64_t w) {
  const float *a2 = b.M.row(y - 2), *a1 = b.M.row(y - 1), *c = b.M.row(y), *b1 = b.M.row(y + 1), *b2 = b.M.row(y + 2);
  float* g = b.G.row(y);
  const int64_t first_green = colour_at(layout, y, 0) == 1 ? 0 : 1;
  for (int64_t x = first_green; x < w; x += 2) g[x] = c[x];
  for (int64_t x = 1 - first_green; x < w; x += 2) {
    const float gh = 0.5f * (c[x - 1] + c[x + 1]) + 0.25f * (2 * c[x] - c[x - 2] - c[x + 2]);
    const float gv = 0.5f * (a1[x] + b1[x]) + 0.25f * (2 * c[x] - a2[x] - b2[x]);
    const float dh = std::fabs(c[x - 1] - c[x + 1]) + std::fabs(2 * c[x] - c[x - 2] - c[x + 2]) +
                     0.5f * (std::fabs(a1[x - 1] - a1[x + 1]) + std::fabs(b1[x - 1] - b1[x + 1]));
    const float dv = std::fabs(a1[x] - b1[x]) + std::fabs(2 * c[x] - a2[x] - b2[x]) +
                     0.5f * (std::fabs(a1[x - 1] - b1[x - 1]) + std::fabs(a1[x + 1] - b1[x + 1]));
    g[x] = blend(gh, gv, dh, dv);
  }
  b.G.mirror(g);
}

// Red and blue minus green at the red and blue sites: the site's own colour
// as sampled, the other from the four diagonals.
void difference_row(const BayerLayout& layout, Band& b, int64_t y, int64_t w) {
  const float *ma = b.M.row(y - 1), *mc = b.M.row(y), *mb = b.M.row(y + 1);
  const float *ga = b.G.row(y - 1), *gc = b.G.row(y), *gb = b.G.row(y + 1);
  const int64_t first = colour_at(layout, y, 0) == 1 ? 1 : 0;
  const uint8_t own = colour_at(layout, y, first);
  float* d_own = (own == 0 ? b.DR : b.DB).row(y);
  float* d_other = (own == 0 ? b.DB : b.DR).row(y);
  for (int64_t x = first; x < w; x += 2) {
    d_own[x] = mc[x] - gc[x];
    const float nw = ma[x - 1] - ga[x - 1], ne = ma[x + 1] - ga[x + 1];
    const float sw = mb[x - 1] - gb[x - 1], se = mb[x + 1] - gb[x + 1];
    const float g2 = 2 * gc[x];
    const float d1 = std::fabs(ma[x - 1] - mb[x + 1]) + std::fabs(g2 - ga[x - 1] - gb[x + 1]);
    const float d2 = std::fabs(ma[x + 1] - mb[x - 1]) + std::fabs(g2 - ga[x + 1] - gb[x - 1]);
    d_other[x] = blend(0.5f * (nw + se), 0.5f * (ne + sw), d1, d2);
  }
  b.DR.mirror(b.DR.row(y));
  b.DB.mirror(b.DB.row(y));
}

// Every pixel of row y out; at green sites red and blue from the four
// neighbours' differences, weighted by the smoothness across each axis.
void output_row(const BayerLayout& layout, Band& b, int64_t y, int64_t x0, int64_t x1, float* o) {
  const float *mc = b.M.row(y), *ma = b.M.row(y - 1), *mb = b.M.row(y + 1);
  const float *ga = b.G.row(y - 1), *gc = b.G.row(y), *gb = b.G.row(y + 1);
  const float *ra = b.DR.row(y - 1), *rc = b.DR.row(y), *rb = b.DR.row(y + 1);
  const float *ba = b.DB.row(y - 1), *bc = b.DB.row(y), *bb = b.DB.row(y + 1);
  // The region's first column of each kind.
  const int64_t green = colour_at(layout, y, x0) == 1 ? x0 : x0 + 1, other = green == x0 ? x0 + 1 : x0;
  o -= 3 * x0;
  for (int64_t x = other; x < x1; x += 2) {
    float* p = o + 3 * x;
    p[0] = gc[x] + rc[x], p[1] = gc[x], p[2] = gc[x] + bc[x];
  }
  for (int64_t x = green; x < x1; x += 2) {
    const float g = gc[x], g2 = 2 * g;
    const float dh = std::fabs(mc[x - 1] - mc[x + 1]) + std::fabs(g2 - gc[x - 1] - gc[x + 1]);
    const float dv = std::fabs(ma[x] - mb[x]) + std::fabs(g2 - ga[x] - gb[x]);
    float* p = o + 3 * x;
    p[0] = g + blend(0.5f * (rc[x - 1] + rc[x + 1]), 0.5f * (ra[x] + rb[x]), dh, dv);
    p[1] = g;
    p[2] = g + blend(0.5f * (bc[x - 1] + bc[x + 1]), 0.5f * (ba[x] + bb[x]), dh, dv);
  }
}

// The bands of the region on the call's threads; out(local, r) gives where
// row r of the region goes, done(local, r, band_end) follows it; local is
// the worker's own buffer.
template <class Out, class Done>
void run(const Mosaic<float>& m, const BayerLayout& layout, const Region& region, unsigned threads, Out&& out,
         Done&& done) {
  check_size(m.width, m.height);
  check_region(region, m.width, m.height);
  const auto w = static_cast<int64_t>(m.width);
  const auto x0 = static_cast<int64_t>(region.x0), x1 = static_cast<int64_t>(region.x0 + region.width);
  const auto top = static_cast<int64_t>(region.y0);
  const uint64_t bands = (region.height + kBand - 1) / kBand;
  // Each worker keeps its band's planes from one band to the next.
  run_on_threads(static_cast<size_t>(bands), threads, [&]() -> ChunkTask {
    auto b = std::make_shared<Band>(m.width);
    auto local = std::make_shared<std::vector<float>>();
    return [&, b, local](size_t first, size_t end, size_t&) {
      for (size_t band = first; band < end; ++band) {
        const int64_t y0 = top + static_cast<int64_t>(band * kBand);
        const int64_t y1 = std::min<int64_t>(y0 + static_cast<int64_t>(kBand), top + static_cast<int64_t>(region.height));
        // Each row made just before the first row that needs it.
        int64_t m_next = y0 - 4, g_next = y0 - 2, d_next = y0 - 1;
        const auto mosaic_to = [&](int64_t last) {
          for (; m_next <= last; ++m_next) {
            float* r = b->M.row(m_next);
            std::copy_n(m.row(reflect(m_next, m.height)), m.width, r);
            b->M.mirror(r);
          }
        };
        const auto green_to = [&](int64_t last) {
          for (; g_next <= last; ++g_next) {
            mosaic_to(g_next + 2);
            green_row(layout, *b, g_next, w);
          }
        };
        for (int64_t y = y0; y < y1; ++y) {
          for (; d_next <= y + 1; ++d_next) {
            green_to(d_next + 1);
            difference_row(layout, *b, d_next, w);
          }
          const auto r = static_cast<uint64_t>(y - top);
          output_row(layout, *b, y, x0, x1, out(*local, r));
          done(*local, r, y + 1 == y1);
        }
      }
    };
  });
}

}  // namespace

void directional(const Mosaic<float>& m, const BayerLayout& layout, const Region& region, float* out,
                 unsigned threads) {
  run(m, layout, region, threads, [&](std::vector<float>&, uint64_t r) { return out + r * region.width * 3; },
      [](std::vector<float>&, uint64_t, bool) {});
}

void directional_bands(const Mosaic<float>& m, const BayerLayout& layout, const Region& region,
                       const BandSink& sink, unsigned threads) {
  // A few rows at a time, while they are still in cache; bands start at
  // multiples of kBand, so of kRows too.
  constexpr uint64_t kRows = 8;
  const uint64_t row_floats = region.width * 3;
  run(m, layout, region, threads,
      [&](std::vector<float>& local, uint64_t r) {
        local.resize(kRows * row_floats);
        return local.data() + (r % kRows) * row_floats;
      },
      [&](std::vector<float>& local, uint64_t r, bool band_end) {
        if (band_end || (r + 1) % kRows == 0) sink(r - r % kRows, r % kRows + 1, local.data());
      });
}

}  // namespace dng::demosaic
