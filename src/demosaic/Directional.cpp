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

// Rows of one plane for a band: virtual rows [first, first + n), each with
// kPad mirrored samples on both sides. Virtual rows outside the image are
// computed from mirrored mosaic rows, which gives the mirror of the rows
// inside, as the kernels are symmetric.
class BandRows {
 public:
  BandRows(uint64_t w, uint64_t n) : w_(w), stride_(w + 2 * kPad), v_(static_cast<size_t>(stride_ * n)) {}
  void start(int64_t first) { first_ = first; }
  float* row(int64_t y) { return v_.data() + static_cast<uint64_t>(y - first_) * stride_ + kPad; }
  void mirror(float* r) const {
    for (int64_t k = 1; k <= kPad; ++k) {
      r[-k] = r[reflect(-k, w_)];
      r[static_cast<int64_t>(w_) - 1 + k] = r[reflect(static_cast<int64_t>(w_) - 1 + k, w_)];
    }
  }

 private:
  uint64_t w_, stride_;
  int64_t first_ = 0;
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

// One worker's planes, reused band after band.
struct Band {
  Band(uint64_t w) : M(w, kBand + 8), G(w, kBand + 4), DR(w, kBand + 2), DB(w, kBand + 2) {}
  BandRows M, G, DR, DB;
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

}  // namespace

namespace {

// The bands of the region on the call's threads; out(band) gives where the
// band's first output row goes (rows region.width * 3 floats apart), done(band, y0, y1) follows each band.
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
        b->M.start(y0 - 4), b->G.start(y0 - 2), b->DR.start(y0 - 1), b->DB.start(y0 - 1);
        for (int64_t y = y0 - 4; y < y1 + 4; ++y) {
          float* r = b->M.row(y);
          std::copy_n(m.row(reflect(y, m.height)), m.width, r);
          b->M.mirror(r);
        }
        for (int64_t y = y0 - 2; y < y1 + 2; ++y) green_row(layout, *b, y, w);
        for (int64_t y = y0 - 1; y < y1 + 1; ++y) difference_row(layout, *b, y, w);
        float* o = out(*local, band);
        for (int64_t y = y0; y < y1; ++y)
          output_row(layout, *b, y, x0, x1, o + static_cast<uint64_t>(y - y0) * region.width * 3);
        done(*local, static_cast<uint64_t>(y0 - top), static_cast<uint64_t>(y1 - y0));
      }
    };
  });
}

}  // namespace

void directional(const Mosaic<float>& m, const BayerLayout& layout, const Region& region, float* out,
                 unsigned threads) {
  run(m, layout, region, threads,
      [&](std::vector<float>&, size_t band) { return out + band * kBand * region.width * 3; },
      [](std::vector<float>&, uint64_t, uint64_t) {});
}

void directional_bands(const Mosaic<float>& m, const BayerLayout& layout, const Region& region,
                       const BandSink& sink, unsigned threads) {
  run(m, layout, region, threads,
      [&](std::vector<float>& local, size_t) {
        local.resize(kBand * region.width * 3);
        return local.data();
      },
      [&](std::vector<float>& local, uint64_t first, uint64_t rows) { sink(first, rows, local.data()); });
}

}  // namespace dng::demosaic
