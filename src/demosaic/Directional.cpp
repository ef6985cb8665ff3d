#include "demosaic/Directional.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dng/RowBands.h"

namespace dng::demosaic {
namespace {

constexpr int64_t kPad = 3;       // samples beyond each border, mirrored
constexpr float kFlat = 1e-6f;    // keeps weights finite where a direction is flat

// A plane with kPad mirrored samples around the image, so the kernels never test borders.
class PaddedPlane {
 public:
  PaddedPlane(uint64_t w, uint64_t h)
      : w_(w), h_(h), stride_(w + 2 * kPad), v_(static_cast<size_t>(stride_ * (h + 2 * kPad))) {}
  // Row y (-kPad <= y < h + kPad), indexable from -kPad to w + kPad - 1.
  float* row(int64_t y) { return v_.data() + static_cast<uint64_t>(y + kPad) * stride_ + kPad; }
  // Fills the margins of rows [y0, y1) from the image's samples.
  void mirror_columns(uint64_t y0, uint64_t y1) {
    for (uint64_t y = y0; y < y1; ++y) {
      float* r = row(static_cast<int64_t>(y));
      for (int64_t k = 1; k <= kPad; ++k) {
        r[-k] = r[reflect(-k, w_)];
        r[static_cast<int64_t>(w_) - 1 + k] = r[reflect(static_cast<int64_t>(w_) - 1 + k, w_)];
      }
    }
  }
  void mirror_rows() {
    for (int64_t k = 1; k <= kPad; ++k) {
      std::copy_n(row(static_cast<int64_t>(reflect(-k, h_))) - kPad, stride_, row(-k) - kPad);
      const int64_t below = static_cast<int64_t>(h_) - 1 + k;
      std::copy_n(row(static_cast<int64_t>(reflect(below, h_))) - kPad, stride_, row(below) - kPad);
    }
  }

 private:
  uint64_t w_, h_, stride_;
  std::vector<float> v_;
};

inline float weight(float gradient) {
  const float g = gradient + kFlat;
  return 1.0f / (g * g);
}

// The mean of pair a and pair b, weighted by the smoothness along each.
inline float blend(float a, float b, float wa, float wb) { return (wa * a + wb * b) / (wa + wb); }

}  // namespace

void directional(const Mosaic<float>& m, const BayerLayout& layout, float* out, unsigned threads) {
  check_size(m.width, m.height);
  const uint64_t w = m.width, h = m.height;
  PaddedPlane M(w, h), G(w, h), DR(w, h), DB(w, h);
  for_rows(h, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t y = y0; y < y1; ++y) std::copy_n(m.row(y), w, M.row(static_cast<int64_t>(y)));
    M.mirror_columns(y0, y1);
  });
  M.mirror_rows();

  // Green everywhere.
  for_rows(h, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t yu = y0; yu < y1; ++yu) {
      const int64_t y = static_cast<int64_t>(yu);
      const float *a2 = M.row(y - 2), *a1 = M.row(y - 1), *c = M.row(y), *b1 = M.row(y + 1), *b2 = M.row(y + 2);
      float* g = G.row(y);
      // The row's green sites start at column 0 or 1.
      const int64_t first_green = layout.at(yu, 0) == 1 ? 0 : 1;
      for (int64_t x = first_green; x < static_cast<int64_t>(w); x += 2) g[x] = c[x];
      for (int64_t x = 1 - first_green; x < static_cast<int64_t>(w); x += 2) {
        const float gh = 0.5f * (c[x - 1] + c[x + 1]) + 0.25f * (2 * c[x] - c[x - 2] - c[x + 2]);
        const float gv = 0.5f * (a1[x] + b1[x]) + 0.25f * (2 * c[x] - a2[x] - b2[x]);
        const float dh = std::fabs(c[x - 1] - c[x + 1]) + std::fabs(2 * c[x] - c[x - 2] - c[x + 2]) +
                         0.5f * (std::fabs(a1[x - 1] - a1[x + 1]) + std::fabs(b1[x - 1] - b1[x + 1]));
        const float dv = std::fabs(a1[x] - b1[x]) + std::fabs(2 * c[x] - a2[x] - b2[x]) +
                         0.5f * (std::fabs(a1[x - 1] - b1[x - 1]) + std::fabs(a1[x + 1] - b1[x + 1]));
        g[x] = blend(gh, gv, weight(dh), weight(dv));
      }
    }
    G.mirror_columns(y0, y1);
  });
  G.mirror_rows();

  // Red and blue minus green at the red and blue sites: the site's own
  // colour as sampled, the other from the four diagonals.
  for_rows(h, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t yu = y0; yu < y1; ++yu) {
      const int64_t y = static_cast<int64_t>(yu);
      const float *ma = M.row(y - 1), *mc = M.row(y), *mb = M.row(y + 1);
      const float *ga = G.row(y - 1), *gc = G.row(y), *gb = G.row(y + 1);
      const int64_t first = layout.at(yu, 0) == 1 ? 1 : 0;
      const uint8_t own = layout.at(yu, static_cast<uint64_t>(first));
      if (own == 1) continue;  // cannot happen in a Bayer row, kept for safety
      float* d_own = (own == 0 ? DR : DB).row(y);
      float* d_other = (own == 0 ? DB : DR).row(y);
      for (int64_t x = first; x < static_cast<int64_t>(w); x += 2) {
        d_own[x] = mc[x] - gc[x];
        const float nw = ma[x - 1] - ga[x - 1], ne = ma[x + 1] - ga[x + 1];
        const float sw = mb[x - 1] - gb[x - 1], se = mb[x + 1] - gb[x + 1];
        const float g2 = 2 * gc[x];
        const float d1 = std::fabs(ma[x - 1] - mb[x + 1]) + std::fabs(g2 - ga[x - 1] - gb[x + 1]);
        const float d2 = std::fabs(ma[x + 1] - mb[x - 1]) + std::fabs(g2 - ga[x + 1] - gb[x - 1]);
        d_other[x] = blend(0.5f * (nw + se), 0.5f * (ne + sw), weight(d1), weight(d2));
      }
    }
    DR.mirror_columns(y0, y1);
    DB.mirror_columns(y0, y1);
  });
  DR.mirror_rows();
  DB.mirror_rows();

  // Every pixel out; at green sites red and blue from the four neighbours'
  // differences, weighted by the smoothness across each axis.
  for_rows(h, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t yu = y0; yu < y1; ++yu) {
      const int64_t y = static_cast<int64_t>(yu);
      const float *mc = M.row(y), *ma = M.row(y - 1), *mb = M.row(y + 1);
      const float *ga = G.row(y - 1), *gc = G.row(y), *gb = G.row(y + 1);
      const float *ra = DR.row(y - 1), *rc = DR.row(y), *rb = DR.row(y + 1);
      const float *ba = DB.row(y - 1), *bc = DB.row(y), *bb = DB.row(y + 1);
      float* o = out + yu * w * 3;
      for (int64_t x = 0; x < static_cast<int64_t>(w); ++x, o += 3) {
        const float g = gc[x];
        o[1] = g;
        if (layout.at(yu, static_cast<uint64_t>(x)) != 1) {
          o[0] = g + rc[x];
          o[2] = g + bc[x];
          continue;
        }
        const float g2 = 2 * g;
        const float wh = weight(std::fabs(mc[x - 1] - mc[x + 1]) + std::fabs(g2 - gc[x - 1] - gc[x + 1]));
        const float wv = weight(std::fabs(ma[x] - mb[x]) + std::fabs(g2 - ga[x] - gb[x]));
        o[0] = g + blend(0.5f * (rc[x - 1] + rc[x + 1]), 0.5f * (ra[x] + rb[x]), wh, wv);
        o[2] = g + blend(0.5f * (bc[x - 1] + bc[x + 1]), 0.5f * (ba[x] + bb[x]), wh, wv);
      }
    }
  });
}

}  // namespace dng::demosaic
