/*
 * Bounds the work an opcode list may cause and tests its floating-point parameters before they are
 * used. check_list_work adds up an estimated number of sample visits per opcode and throws once
 * the sum passes a budget drawn from the image and file sizes. finite_parameters looks at one
 * opcode at a time and only reports its finding, leaving the caller to skip or fail. Both choose
 * the parameter type by the opcode's id, so the two must agree.
 */
#include "opcodes/ListWork.h"

#include <algorithm>
#include <cmath>

#include "io/Errors.h"

namespace dng::opcodes {
namespace {

using Wide = unsigned __int128;

Wide area_visits(const Area& a, uint64_t width, uint64_t height, uint64_t planes) {
  const AxisVisit rows = visit_axis(a.top, a.bottom, a.row_pitch, height);
  const AxisVisit cols = visit_axis(a.left, a.right, a.col_pitch, width);
  // Clamping the first plane keeps the subtraction below from wrapping: in a 3-plane image, plane
  // 5 becomes 3 and leaves 0 planes, while plane 1 with 4 planes asked for leaves 2.
  const uint64_t first = std::min<uint64_t>(a.plane, planes);
  const uint64_t in_planes = std::min<uint64_t>(a.planes, planes - first);
  return Wide{rows.count()} * cols.count() * in_planes;
}

Wide visits(const Opcode& op, uint64_t width, uint64_t height, uint64_t planes) {
  // The first factor is widened before multiplying, as 64 bits would wrap: 2^32 by 2^32 pixels
  // would come out as 0.
  const Wide samples = Wide{width} * height * planes;
  const Wide pixels = Wide{width} * height;
  const Parameters& p = op.parameters;
  switch (op.id) {
    case kWarpRectilinear:
    case kWarpFisheye:
    case kWarpRectilinear2: return samples * kWarpPasses;
    case kFixVignetteRadial: return samples;
    case kFixBadPixelsConstant: return pixels;
    case kFixBadPixelsList: {
      // Rects cost a few passes whatever their count; each point a 5x5 look.
      const auto& l = std::get<FixBadPixelsList>(p);
      // On a 1000x1000 image, any number of rects costs 4,000,000 visits, and 200 points add
      // 5,000.
      return (l.rects.empty() ? 0 : 4 * pixels) + Wide{25} * l.points.size();
    }
    case kMapTable: return area_visits(std::get<MapTable>(p).area, width, height, planes);
    case kMapPolynomial: return area_visits(std::get<MapPolynomial>(p).area, width, height, planes);
    case kGainMap: return area_visits(std::get<GainMap>(p).area, width, height, planes);
    case kDeltaPerRow:
    case kDeltaPerColumn:
    case kScalePerRow:
    case kScalePerColumn: return area_visits(std::get<PerRowOrColumn>(p).area, width, height, planes);
    // TrimBounds only moves the view, so it costs nothing here, like ids this switch does not
    // name.
    default: return 0;
  }
}

template <class Range>
bool all_finite(const Range& values) {
  // An empty range counts as finite.
  return std::all_of(std::begin(values), std::end(values), [](auto v) { return std::isfinite(v); });
}

template <size_t N>
bool finite_planes(const std::vector<std::array<double, N>>& planes, double cx, double cy) {
  return std::isfinite(cx) && std::isfinite(cy) &&
         std::all_of(planes.begin(), planes.end(), [](const auto& k) { return all_finite(k); });
}

}  // namespace

void check_list_work(const OpcodeList& list, uint64_t width, uint64_t height, uint64_t planes, uint64_t file_bytes,
                     const std::string& list_name) {
  const Wide samples = Wide{width} * height * planes;
  // With file_bytes 0 only the 40 passes remain: two full warps cost 32 and fit, a third brings
  // the sum to 48 and throws.
  const Wide budget = std::max(samples * kFreePasses, Wide{file_bytes} * kVisitsPerFileByte);
  Wide spent = 0;
  for (const Opcode& op : list) {
    // Optional opcodes count in full, even those that may be skipped later, and the size is the
    // one before any trimming.
    spent += visits(op, width, height, planes);
    if (spent > budget)
      throw FormatError(list_name + ": " + std::to_string(list.size()) + " opcodes would work the " +
                        std::to_string(width) + "x" + std::to_string(height) + " image more than " +
                        std::to_string(kFreePasses) + " times over, far more than the file's size accounts for");
  }
}

bool finite_parameters(const Opcode& op) {
  const Parameters& p = op.parameters;
  switch (op.id) {
    case kWarpRectilinear: {
      const auto& w = std::get<WarpRectilinear>(p);
      return finite_planes(w.planes, w.cx, w.cy);
    }
    case kWarpFisheye: {
      const auto& w = std::get<WarpFisheye>(p);
      return finite_planes(w.planes, w.cx, w.cy);
    }
    case kWarpRectilinear2: {
      const auto& w = std::get<WarpRectilinear2>(p);
      return finite_planes(w.planes, w.cx, w.cy);
    }
    case kFixVignetteRadial: {
      const auto& v = std::get<FixVignetteRadial>(p);
      return all_finite(v.k) && std::isfinite(v.cx) && std::isfinite(v.cy);
    }
    case kMapPolynomial: return all_finite(std::get<MapPolynomial>(p).coefficients);
    case kGainMap: {
      const auto& g = std::get<GainMap>(p);
      return all_finite(g.gains) && std::isfinite(g.spacing_v) && std::isfinite(g.spacing_h) &&
             std::isfinite(g.origin_v) && std::isfinite(g.origin_h);
    }
    case kDeltaPerRow:
    case kDeltaPerColumn:
    case kScalePerRow:
    case kScalePerColumn: return all_finite(std::get<PerRowOrColumn>(p).values);
    // MapTable, TrimBounds and both bad-pixel opcodes end here as well and are passed without a
    // look at their parameters.
    default: return true;
  }
}

}  // namespace dng::opcodes
