/*
 * Builds kernels that change image samples in place, a range of rows at a time. row_kernel picks a
 * builder by opcode id; the builder does the work that is the same for all rows, such as lookup
 * tables, column positions and the normalizing distance, and returns a closure for the rest.
 * Closures refer to the opcode's parameters and copy the ImageView, so the Opcode must outlive its
 * kernel. They write within the rows they are given and keep scratch buffers local, so disjoint
 * ranges can run at the same time. 16-bit results saturate at 0 and 65535.
 */
#include "opcodes/PixelMaps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace dng::opcodes {
namespace {

// Calls f(row, col, plane, sample) for every sample the area visits in
// image rows [r0, r1).
template <class T, class F>
void visit(const Area& a, const ImageView<T>& image, uint64_t r0, uint64_t r1, F&& f) {
  const AxisVisit rows = visit_axis(a.top, a.bottom, a.row_pitch, image.height);
  const AxisVisit cols = visit_axis(a.left, a.right, a.col_pitch, image.width);
  if (rows.empty() || cols.empty() || a.plane >= image.planes) return;
  // Added in 64 bits: plane 5 with planes 4294967295 would wrap to 4 in 32 bits and visit nothing.
  // Planes past the image are cut off.
  const uint64_t plane_end = std::min<uint64_t>(image.planes, uint64_t{a.plane} + a.planes);
  // The first visited row at or after r0, rounded up on the area's own grid, so the result does
  // not depend on how rows are split. With first 2, step 3 and r0 = 6 it is 2 + (4 + 2) / 3 * 3 =
  // 8.
  const uint64_t first = r0 <= rows.first ? rows.first : rows.first + (r0 - rows.first + rows.step - 1) / rows.step * rows.step;
  for (uint64_t r = first; r < std::min(rows.end, r1); r += rows.step) {
    T* row = image.row(r);
    for (uint64_t c = cols.first; c < cols.end; c += cols.step)
      for (uint64_t p = a.plane; p < plane_end; ++p) f(r, c, p, row[c * image.planes + p]);
  }
}

// R(x): round half away from zero, into 0..65535.
uint16_t code_of(double x) {
  // The negated test sends NaN to 0 as well. Both limits come before the cast, since converting an
  // out-of-range double to uint16_t is undefined.
  if (!(x > 0)) return 0;
  if (x >= 65535) return 65535;
  return static_cast<uint16_t>(std::floor(x + 0.5));
}

// A value in [0, 1] written back as a 16-bit code, NaN and below 0 as 0.
uint16_t code_of_unit(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 1.0f) return 65535;
  // The cast truncates, and x is positive here, so adding 0.5 rounds to the nearest code: 0.5
  // gives 32767.5 + 0.5 = 32768.
  return static_cast<uint16_t>(x * 65535.0f + 0.5f);
}

float unit_of_code(uint16_t v) { return static_cast<float>(v) * (1.0f / 65535.0f); }

// Needs at least one coefficient, or size() - 1 wraps. The loop stops at k = 1 and c0 is added
// outside, so the sign flip leaves it alone: for c = {1, 2, 3} and x = -2 the sum runs 6, then 16,
// and the result is 1 - 16 = -15.
double polynomial(const std::vector<double>& c, double x) {
  // Odd extension below zero: y = c0 + sign(x) * sum c_k |x|^k.
  const double ax = std::fabs(x);
  double sum = 0;
  for (size_t k = c.size() - 1; k >= 1; --k) sum = (sum + c[k]) * ax;
  return c[0] + (x < 0 ? -sum : sum);
}

float clamp_signed(float x, bool clip) { return clip ? std::clamp(x, -1.0f, 1.0f) : x; }

// Codes past the end of the table take its last entry: with 256 entries, code 1000 reads entry
// 255. The table must not be empty.
template <class T>
RowKernel map_table(const MapTable& op, const ImageView<T>& image) {
  return [&op, image](uint64_t r0, uint64_t r1) {
    const size_t last = op.table.size() - 1;
    visit(op.area, image, r0, r1, [&](uint64_t, uint64_t, uint64_t, T& v) {
      if constexpr (std::is_same_v<T, uint16_t>) {
        v = op.table[std::min<size_t>(v, last)];
      } else {
        // The table maps 16-bit codes: a float sample is quantized and back.
        v = unit_of_code(op.table[std::min<size_t>(code_of_unit(v), last)]);
      }
    });
  };
}

// For 16-bit samples the domain depends on stored_codes. Coefficients {10, 2} turn code 100 into
// 210 when they act on codes; otherwise they act on 100 / 65535, and the result, just over 10, is
// clamped to 1 and becomes 65535.
template <class T>
RowKernel map_polynomial(const MapPolynomial& op, const ImageView<T>& image, const ApplyContext& context) {
  if constexpr (std::is_same_v<T, uint16_t>) {
    // Copies stored_codes instead of holding `context`, which may be gone by the time the kernel
    // runs.
    const auto value = [&op, stored = context.stored_codes](uint16_t v) {
      if (stored) return code_of(polynomial(op.coefficients, v));
      const double y = std::clamp(polynomial(op.coefficients, v / 65535.0), -1.0, 1.0);
      return code_of(std::max(y, 0.0) * 65535.0);
    };
    // A table of every code pays off only past as many samples; below,
    // each sample is evaluated, so a small area costs a small amount.
    const AxisVisit rows = visit_axis(op.area.top, op.area.bottom, op.area.row_pitch, image.height);
    const AxisVisit cols = visit_axis(op.area.left, op.area.right, op.area.col_pitch, image.width);
    // 128 bits keep the product of three counts from wrapping. `planes` is not cut to the image
    // here, so the product may overestimate the samples; that affects the choice of method, not
    // the result.
    if (static_cast<unsigned __int128>(rows.count()) * cols.count() * op.area.planes < 65536)
      return [&op, image, value](uint64_t r0, uint64_t r1) {
        visit(op.area, image, r0, r1, [&](uint64_t, uint64_t, uint64_t, uint16_t& v) { v = value(v); });
      };
    // Shared ownership lets copies of the std::function use one table. It is filled before the
    // kernel is returned and just read afterwards.
    auto table = std::make_shared<std::vector<uint16_t>>(65536);
    // The counter is wider than a code: a uint16_t would wrap to 0 and the loop would not end.
    for (uint32_t v = 0; v < 65536; ++v) (*table)[v] = value(static_cast<uint16_t>(v));
    return [&op, image, table](uint64_t r0, uint64_t r1) {
      visit(op.area, image, r0, r1, [&](uint64_t, uint64_t, uint64_t, uint16_t& v) { v = (*table)[v]; });
    };
  } else {
    const bool clip = context.clip;
    return [&op, image, clip](uint64_t r0, uint64_t r1) {
      visit(op.area, image, r0, r1, [&](uint64_t, uint64_t, uint64_t, float& v) {
        v = clamp_signed(static_cast<float>(polynomial(op.coefficients, v)), clip);
      });
    };
  }
}

template <class T>
RowKernel per_row_or_column(uint32_t id, const PerRowOrColumn& op, const ImageView<T>& image,
                            const ApplyContext& context) {
  const bool rows = id == kDeltaPerRow || id == kScalePerRow;
  const bool delta = id == kDeltaPerRow || id == kDeltaPerColumn;
  const bool clip = context.clip;
  // Delta values are in 16-bit codes, so for float samples they are scaled by the size of one
  // code. Scale factors have no unit.
  const float unit = context.code_unit;
  return [=, &op](uint64_t r0, uint64_t r1) {
    const Area& a = op.area;
    visit(a, image, r0, r1, [&](uint64_t r, uint64_t c, uint64_t, T& v) {
      // Counted from the area's own top or left, which may be negative, hence the signed
      // subtraction. With top -4 and pitch 3, image row 2 is the third row of the grid (-4, -1, 2)
      // and takes values[2].
      const uint64_t k = rows ? static_cast<uint64_t>(static_cast<int64_t>(r) - a.top) / a.row_pitch
                              : static_cast<uint64_t>(static_cast<int64_t>(c) - a.left) / a.col_pitch;
      const float value = op.values[k];
      if constexpr (std::is_same_v<T, uint16_t>) {
        // Worked out in double and rounded once: code 101 scaled by 1.5 is 151.5 and becomes 152.
        v = code_of(delta ? static_cast<double>(v) + value : static_cast<double>(v) * value);
      } else {
        v = clamp_signed(delta ? v + value * unit : v * value, clip);
      }
    });
  };
}

// Where a position falls between map points: the lower point and the weight of the next.
void place(double u, uint32_t points, uint64_t& i, double& f) {
  // Positions outside the map take the nearest end point with weight 0, and NaN takes the first.
  // With 4 points, 1.25 gives i = 1 and f = 0.25, while 7 gives i = 3 and f = 0.
  if (!(u > 0)) {
    i = 0, f = 0;
  } else if (u >= points - 1) {
    i = points - 1, f = 0;
  } else {
    i = static_cast<uint64_t>(u), f = u - static_cast<double>(i);
  }
}

// The gain at a pixel is interpolated bilinearly between four map points. Positions are pixel
// centres as a fraction of the whole image, not of the area, less the origin and divided by the
// spacing.
template <class T>
RowKernel gain_map(const GainMap& op, const ImageView<T>& image, const ApplyContext& context) {
  const AxisVisit rows = visit_axis(op.area.top, op.area.bottom, op.area.row_pitch, image.height);
  const AxisVisit cols = visit_axis(op.area.left, op.area.right, op.area.col_pitch, image.width);
  // Also guards front() and back() below, which need at least one visited column. The kernel
  // returned does nothing but can be called.
  if (rows.empty() || cols.empty() || op.area.plane >= image.planes) return [](uint64_t, uint64_t) {};
  // Each visited column's place in the map, found once: the map columns
  // on either side and the weight of the second.
  struct Columns {
    std::vector<uint32_t> j, j2;
    std::vector<double> fw;
  };
  auto columns = std::make_shared<Columns>();
  for (uint64_t c = cols.first; c < cols.end; c += cols.step) {
    uint64_t j;
    double fw;
    place(((static_cast<double>(c) + 0.5) / static_cast<double>(image.width) - op.origin_h) / op.spacing_h,
          op.points_h, j, fw);
    columns->j.push_back(static_cast<uint32_t>(j));
    // At the last point there is no next one, so it is repeated; its weight is 0 there.
    columns->j2.push_back(static_cast<uint32_t>(std::min<uint64_t>(j + 1, op.points_h - 1)));
    columns->fw.push_back(fw);
  }
  const bool clip = context.clip;
  return [=, &op](uint64_t r0, uint64_t r1) {
    const uint64_t m_planes = op.map_planes, ph = op.points_h, n = columns->j.size();
    const uint64_t plane_end = std::min<uint64_t>(image.planes, uint64_t{op.area.plane} + op.area.planes);
    // Scratch belongs to the call, so concurrent calls on one kernel do not share it.
    std::vector<float> gain(n);
    // The map columns the visited columns fall between.
    const uint64_t j0 = columns->j.front(), span = columns->j2.back() - j0 + 1;
    std::vector<double> map_row(span <= n ? span : 0);
    const uint64_t first =
        r0 <= rows.first ? rows.first : rows.first + (r0 - rows.first + rows.step - 1) / rows.step * rows.step;
    for (uint64_t r = first; r < std::min(rows.end, r1); r += rows.step) {
      uint64_t i;
      double fu;
      place(((static_cast<double>(r) + 0.5) / static_cast<double>(image.height) - op.origin_v) / op.spacing_v,
            op.points_v, i, fu);
      const uint64_t i2 = std::min<uint64_t>(i + 1, op.points_v - 1);
      for (uint64_t p = op.area.plane; p < plane_end; ++p) {
        // Only the map points around each visited column are read: a map
        // wider than the image costs no more than the image. A narrow map
        // (the usual case) is first blended down to this row.
        const float* above = op.gains.data() + i * ph * m_planes + std::min<uint64_t>(p, m_planes - 1);
        // Gains are stored by map row, then point, then plane. An image plane beyond the map's
        // planes uses the last one: with 2 map planes, image plane 3 reads map plane 1.
        const float* below = op.gains.data() + i2 * ph * m_planes + std::min<uint64_t>(p, m_planes - 1);
        if (span <= n) {
          for (uint64_t q = 0; q < span; ++q) {
            const uint64_t at = (j0 + q) * m_planes;
            map_row[q] = (1 - fu) * above[at] + fu * below[at];
          }
          // Each visited column between two map columns: a weight of each.
          const double* row_map = map_row.data() - j0;
          const uint32_t* ja = columns->j.data();
          const uint32_t* jb = columns->j2.data();
          const double* fw = columns->fw.data();
          for (uint64_t k = 0; k < n; ++k)
            gain[k] = static_cast<float>(row_map[ja[k]] + fw[k] * (row_map[jb[k]] - row_map[ja[k]]));
        } else {
          // More map columns than visited ones: blend across for the upper and lower map rows,
          // then down, reading just the four points each column needs.
          for (uint64_t k = 0; k < n; ++k) {
            const uint64_t a = columns->j[k] * m_planes, b = columns->j2[k] * m_planes;
            const double fw = columns->fw[k];
            const double top = (1 - fw) * above[a] + fw * above[b];
            const double bottom = (1 - fw) * below[a] + fw * below[b];
            gain[k] = static_cast<float>((1 - fu) * top + fu * bottom);
          }
        }
        // Points at plane p of the first visited column. The stride counts samples: 3 planes with
        // a column step of 2 advance by 6.
        T* s = image.row(r) + cols.first * image.planes + p;
        const uint64_t step = cols.step * image.planes;
        for (uint64_t k = 0; k < n; ++k) {
          T& v = s[k * step];
          if constexpr (std::is_same_v<T, uint16_t>) {
            v = code_of_unit(std::min(unit_of_code(v) * gain[k], 1.0f));
          } else {
            // Clipping limits the top alone; negative samples stay negative.
            v = clip ? std::min(v * gain[k], 1.0f) : v * gain[k];
          }
        }
      }
    }
  };
}

// The radial gain over the whole image: centre at (cx, cy) of its extent,
// rho normalized by the farthest corner, vertical distances through the
// pixel aspect ratio.
template <class T>
RowKernel fix_vignette_radial(const FixVignetteRadial& op, const ImageView<T>& image, const ApplyContext& context) {
  const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  // A ratio of 0 or below, or NaN, counts as square pixels.
  const double aspect = context.pixel_aspect > 0 ? context.pixel_aspect : 1.0;
  const double cx = op.cx * w, cy = op.cy * h;
  // The farther edge on either axis gives the farthest corner, wherever the centre lies. A 400 x
  // 300 image with its centre at 0.5, 0.5 and aspect 1 gives 200 and 150, so r2max is 62500.
  const double dx = std::max(cx, w - cx), dy = std::max(cy, h - cy) / aspect;
  const double r2max = dx * dx + dy * dy;
  const bool clip = context.clip;
  return [=, &op](uint64_t r0, uint64_t r1) {
    for (uint64_t r = r0; r < std::min<uint64_t>(r1, image.height); ++r) {
      const double vy = (static_cast<double>(r) + 0.5 - cy) / aspect;
      T* row = image.row(r);
      for (uint64_t c = 0; c < image.width; ++c) {
        const double vx = static_cast<double>(c) + 0.5 - cx;
        // The squared distance ratio, so no square root is needed and the polynomial has even
        // powers of the radius. At the farthest corner q is 1 and the gain is 1 plus the sum of
        // the five coefficients.
        const double q = r2max > 0 ? (vy * vy + vx * vx) / r2max : 0.0;
        const double gain = 1 + q * (op.k[0] + q * (op.k[1] + q * (op.k[2] + q * (op.k[3] + q * op.k[4]))));
        const auto g = static_cast<float>(gain);
        for (uint64_t p = 0; p < image.planes; ++p) {
          T& v = row[c * image.planes + p];
          if constexpr (std::is_same_v<T, uint16_t>) {
            v = code_of_unit(std::min(unit_of_code(v) * g, 1.0f));
          } else {
            v = clip ? std::min(v * g, 1.0f) : v * g;
          }
        }
      }
    }
  };
}

}  // namespace

// The id and the variant's alternative must agree, as parse_opcode_list sets them; otherwise
// std::get throws std::bad_variant_access. For other ids the result is an empty std::function,
// which must be tested before it is called.
template <class T>
RowKernel row_kernel(const Opcode& op, const ImageView<T>& image, const ApplyContext& context) {
  const Parameters& p = op.parameters;
  switch (op.id) {
    case kMapTable: return map_table(std::get<MapTable>(p), image);
    case kMapPolynomial: return map_polynomial(std::get<MapPolynomial>(p), image, context);
    case kGainMap: return gain_map(std::get<GainMap>(p), image, context);
    case kFixVignetteRadial: return fix_vignette_radial(std::get<FixVignetteRadial>(p), image, context);
    case kDeltaPerRow:
    case kDeltaPerColumn:
    case kScalePerRow:
    case kScalePerColumn: return per_row_or_column(op.id, std::get<PerRowOrColumn>(p), image, context);
    default: return {};
  }
}

// The template's body is in this source file, so other sources can link just the sample types
// instantiated here. A new type needs its own line.
template RowKernel row_kernel(const Opcode&, const ImageView<uint16_t>&, const ApplyContext&);
template RowKernel row_kernel(const Opcode&, const ImageView<float>&, const ApplyContext&);

}  // namespace dng::opcodes
