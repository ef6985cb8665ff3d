/*
 * Resamples a float image through a lens model, writing the result back into the same image.
 * apply_warp picks the displacement function for the opcode, and warp does the rest: for an output
 * sample it asks where to read, then blends a 4 x 4 neighbourhood from a copy of the image.
 * Offsets are divided by the distance from the centre to the farthest corner, so the coefficients
 * do not depend on image size. Row ranges write their own rows and read the shared copy, so they
 * may run in parallel.
 */
#include "opcodes/Warps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/Errors.h"

namespace dng::opcodes {
namespace {

// x held in [lo, hi]; NaN to lo (coefficients can be anything).
double held(double x, double lo, double hi) { return x > lo ? (x < hi ? x : hi) : lo; }

// Keys' cubic, a = -0.75.
double keys(double t) {
  constexpr double a = -0.75;
  t = std::fabs(t);
  // The curve is 1 at 0 and 0 at 1 and from 2 on, so a position right on a sample returns that
  // sample. Halfway between two samples the weights are -0.09375, 0.59375, 0.59375 and -0.09375.
  if (t < 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

// The four taps around a source position, their fraction cut to 1/32 and
// their weights summing to 1.
struct Taps {
  std::array<int64_t, 4> at{};
  std::array<double, 4> w{};
};

Taps taps(double pos, int64_t n) {
  Taps t;
  const double base = std::floor(pos);
  // Position 10.4 gives base 10 and f = floor(12.8) / 32 = 0.375, with taps at 9, 10, 11 and 12.
  const double f = std::floor((pos - base) * 32) / 32;
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    // Taps outside the image repeat the edge sample: position 0 reads 0, 0, 1 and 2.
    t.at[k] = std::clamp<int64_t>(static_cast<int64_t>(base) + k - 1, 0, n - 1);
    t.w[k] = keys(f - (k - 1));
    sum += t.w[k];
  }
  for (double& w : t.w) w /= sum;
  return t;
}

// Radial and tangential factors of one plane at normalized offset (dv, dh).
struct Displacement {
  double ratio = 1, tv = 0, th = 0;
};

// `ratio` multiplies the offset, while tv and th are added to it. The radial part has even powers
// of the radius, so r2 suffices.
Displacement rectilinear(const std::array<double, 6>& k, double dv, double dh, double r2) {
  Displacement d;
  d.ratio = k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
  d.tv = k[4] * (r2 + 2 * dv * dv) + 2 * k[5] * dh * dv;
  d.th = k[5] * (r2 + 2 * dh * dh) + 2 * k[4] * dh * dv;
  return d;
}

Displacement rectilinear2(const std::array<double, 19>& k, bool reciprocal, double dv, double dh, double r2) {
  Displacement d;
  // Outside the plane's radius range the factor stays at its value on the nearer limit. The parser
  // has checked that the limits are in order.
  const double r = std::clamp(std::sqrt(r2), k[17], k[18]);
  double poly = 0;
  for (int i = 14; i >= 0; --i) poly = poly * r + k[static_cast<size_t>(i)];
  // A polynomial of 0 has no reciprocal; the radial factor then falls back to 1.
  d.ratio = reciprocal ? (poly != 0 ? 1 / poly : 1) : poly;
  d.tv = k[15] * (r2 + 2 * dv * dv) + 2 * k[16] * dh * dv;
  d.th = k[16] * (r2 + 2 * dh * dh) + 2 * k[15] * dh * dv;
  return d;
}

Displacement fisheye(const std::array<double, 4>& k, double r2) {
  Displacement d;
  const double r = std::sqrt(r2);
  // Avoids dividing 0 by 0 at the centre, where the default ratio of 1 leaves the position
  // unchanged.
  if (r < 1e-12) return d;
  const double t = std::atan(r), t2 = t * t;
  d.ratio = t * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))) / r;
  return d;
}

template <class F>
void warp(ImageView<float>& image, size_t planes_given, double cx, double cy, const ApplyContext& context,
          const std::string& where, F&& displacement) {
  // One set of coefficients serves all planes; otherwise there must be a set for each image plane,
  // since the displacement indexes them by plane.
  if (planes_given != 1 && planes_given != image.planes)
    throw FormatError(where + ": " + std::to_string(planes_given) + " planes of coefficients for a " +
                      std::to_string(image.planes) + "-plane image");
  const auto w = static_cast<int64_t>(image.width), h = static_cast<int64_t>(image.height);
  const double aspect = context.pixel_aspect > 0 ? context.pixel_aspect : 1.0;
  const double centre_x = cx * static_cast<double>(w), centre_y = cy * static_cast<double>(h);
  const double far_x = std::max(centre_x, static_cast<double>(w) - centre_x);
  const double far_y = std::max(centre_y, static_cast<double>(h) - centre_y) / aspect;
  const double rmax = std::sqrt(far_x * far_x + far_y * far_y);
  // A zero or NaN distance cannot normalize offsets, so the image is left as it is.
  if (!(rmax > 0)) return;
  // The warp reads the image as it was; the copy is its source.
  std::vector<float> source(static_cast<size_t>(image.width * image.height * image.planes));
  for (uint64_t y = 0; y < image.height; ++y)
    std::memcpy(source.data() + y * image.width * image.planes, image.row(y), image.width * image.planes * sizeof(float));
  const uint64_t np = image.planes;
  context.rows(image.height, [&](uint64_t r0, uint64_t r1) {
    for (uint64_t r = r0; r < r1; ++r) {
      float* out = image.row(r);
      const double dv = (static_cast<double>(r) - centre_y) / aspect / rmax;
      for (uint64_t c = 0; c < image.width; ++c) {
        const double dh = (static_cast<double>(c) - centre_x) / rmax;
        // Rounding can put the farthest corner slightly above 1.
        const double r2 = std::min(dv * dv + dh * dh, 1.0);
        for (uint64_t p = 0; p < np; ++p) {
          const Displacement d = displacement(planes_given == 1 ? 0 : p, dv, dh, r2);
          // Back to pixels: the normalization is undone, vertically with the aspect too. held
          // keeps the position inside the image and turns NaN into 0, so the integer conversion in
          // taps is defined.
          const double sy = held(centre_y + aspect * rmax * (dv * d.ratio + d.tv), 0.0, static_cast<double>(h - 1));
          const double sx = held(centre_x + rmax * (dh * d.ratio + d.th), 0.0, static_cast<double>(w - 1));
          const Taps ty = taps(sy, h), tx = taps(sx, w);
          double v = 0;
          for (int i = 0; i < 4; ++i) {
            const float* row = source.data() + static_cast<uint64_t>(ty.at[i]) * image.width * np;
            double across = 0;
            for (int j = 0; j < 4; ++j) across += tx.w[j] * row[static_cast<uint64_t>(tx.at[j]) * np + p];
            v += ty.w[i] * across;
          }
          // The cubic has negative weights and can overshoot near edges. This limit applies
          // whatever context.clip says.
          out[c * np + p] = static_cast<float>(std::clamp(v, 0.0, 1.0));
        }
      }
    }
  });
}

}  // namespace

// True means the id is one of the warps, even if warp left the image alone; false means the image
// was not touched. context.warps is not consulted here, so that choice is the caller's.
bool apply_warp(const Opcode& op, ImageView<float>& image, const ApplyContext& context, const std::string& where) {
  switch (op.id) {
    case kWarpRectilinear: {
      const auto& p = std::get<WarpRectilinear>(op.parameters);
      warp(image, p.planes.size(), p.cx, p.cy, context, where, [&](uint64_t i, double dv, double dh, double r2) {
        return rectilinear(p.planes[i], dv, dh, r2);
      });
      return true;
    }
    case kWarpRectilinear2: {
      const auto& p = std::get<WarpRectilinear2>(op.parameters);
      warp(image, p.planes.size(), p.cx, p.cy, context, where, [&](uint64_t i, double dv, double dh, double r2) {
        return rectilinear2(p.planes[i], p.reciprocal, dv, dh, r2);
      });
      return true;
    }
    case kWarpFisheye: {
      const auto& p = std::get<WarpFisheye>(op.parameters);
      warp(image, p.planes.size(), p.cx, p.cy, context, where,
           [&](uint64_t i, double, double, double r2) { return fisheye(p.planes[i], r2); });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace dng::opcodes
