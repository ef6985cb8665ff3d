/*
 * Turns an image's black and white tags into a scale and a black for each plane. The pattern and
 * the row and column deltas are checked against the image's size and quantized first. The largest
 * black they add up to then sets the scale, and the blacks are laid out as a column part and a row
 * part. Levels::black adds these parts again, so both must agree on what each part holds.
 */
#include "linear/Levels.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "io/Errors.h"

namespace dng {
namespace {

// Blacks are taken in steps of 1/256, as the reference stores them.
double quantized(double b) { return std::round(b * 256.0) / 256.0; }

// An absent tag gives an empty vector, which later means no delta; otherwise there must be one
// value for each column or row.
std::vector<double> deltas(const std::vector<double>& v, uint64_t n, const char* name, const char* extent) {
  if (v.empty()) return {};
  if (v.size() != n)
    throw FormatError(std::string(name) + " has " + std::to_string(v.size()) + " values for an active area " +
                      std::to_string(n) + " " + extent);
  std::vector<double> out(v.size());
  std::transform(v.begin(), v.end(), out.begin(), quantized);
  return out;
}

}  // namespace

Levels levels_of(const DngImage& image, uint64_t width, uint64_t height) {
  Levels L;
  L.width = width, L.height = height, L.planes = image.planes();
  const uint64_t rr = image.black_level_repeat_rows ? image.black_level_repeat_rows : 1;
  const uint64_t rc = image.black_level_repeat_cols ? image.black_level_repeat_cols : 1;
  if (rr > 8 || rc > 8)
    throw FormatError("BlackLevelRepeatDim " + std::to_string(rr) + "x" + std::to_string(rc) + " exceeds 8x8");
  L.phase_rows = static_cast<uint32_t>(rr);
  const uint64_t planes = L.planes;
  // BL[a][b][p], rows x cols x samples; one value stands for all.
  std::vector<double> bl(rr * rc * planes, 0.0);
  const std::vector<double>& given = image.black_level;
  // A full set is taken in order and a single value fills the pattern; no value leaves it zero,
  // and other counts throw.
  if (given.size() == bl.size()) {
    std::transform(given.begin(), given.end(), bl.begin(), quantized);
  } else if (given.size() == 1) {
    std::fill(bl.begin(), bl.end(), quantized(given[0]));
  } else if (!given.empty()) {
    throw FormatError("BlackLevel has " + std::to_string(given.size()) + " values, expected " +
                      std::to_string(bl.size()) + " (" + std::to_string(rr) + "x" + std::to_string(rc) + "x" +
                      std::to_string(planes) + ")");
  }
  const std::vector<double> dh = deltas(image.black_level_delta_h, width, "BlackLevelDeltaH", "wide");
  const std::vector<double> dv = deltas(image.black_level_delta_v, height, "BlackLevelDeltaV", "high");
  const auto at = [&](uint64_t a, uint64_t b, uint64_t p) { return bl[(a * rc + b) * planes + p]; };
  // The largest delta of each phase.
  const auto phase_max = [](const std::vector<double>& d, uint64_t period, uint64_t phase) {
    double m = d.empty() ? 0.0 : -HUGE_VAL;
    // With deltas {1, 5, 2, 3} and period 2, phase 0 gives 2 and phase 1 gives 5. A phase past the
    // end gives 0.
    for (uint64_t k = phase; k < d.size(); k += period) m = std::max(m, d[k]);
    return m == -HUGE_VAL ? 0.0 : m;
  };
  // The pattern goes into the column part if that is used, else into the row part, never both, or
  // it would be subtracted twice. With neither, constant holds the black.
  const bool use_columns = !dh.empty() || rc > 1;
  const bool use_rows = !dv.empty() || (!use_columns && rr > 1);
  L.plane.resize(planes);
  for (uint64_t p = 0; p < planes; ++p) {
    PlaneLevels& pl = L.plane[p];
    double max_black = -HUGE_VAL;
    for (uint64_t a = 0; a < rr; ++a)
      for (uint64_t b = 0; b < rc; ++b)
        max_black = std::max(max_black, at(a, b, p) + phase_max(dh, rc, b) + phase_max(dv, rr, a));
    // Planes past the end of the list take the first white.
    const std::vector<uint32_t>& whites = image.white_level_per_sample;
    // Absent, white is the largest code, or 1 for float samples.
    const double white = p < whites.size()  ? whites[p]
                         : !whites.empty()  ? whites[0]
                         : image.float_samples ? 1.0
                         : image.bits_per_sample >= 1 && image.bits_per_sample <= 16
                             ? static_cast<double>((1u << image.bits_per_sample) - 1)
                             : 65535.0;
    // Strictly above, so the divisor below is positive: white 4095 and black 64 give a scale of
    // 1/4031.
    if (!(white > max_black))
      throw FormatError("WhiteLevel " + std::to_string(static_cast<int64_t>(white)) + " of plane " +
                        std::to_string(p) + " is not above its black level " + std::to_string(max_black));
    pl.scale = 1.0 / (white - max_black);
    pl.constant = at(0, 0, p);
    if (use_columns) {
      pl.column.resize(rr * width);
      // One run of width values for each row phase: in a 2x2 pattern, column 3 of odd rows is at
      // width + 3 and holds at(1, 1, p) plus its delta.
      for (uint64_t a = 0; a < rr; ++a)
        for (uint64_t j = 0; j < width; ++j) pl.column[a * width + j] = at(a, j % rc, p) + (dh.empty() ? 0 : dh[j]);
    }
    if (use_rows) {
      pl.row.resize(height);
      for (uint64_t i = 0; i < height; ++i)
        pl.row[i] = (dv.empty() ? 0 : dv[i]) + (use_columns ? 0 : at(i % rr, 0, p));
    }
  }
  return L;
}

}  // namespace dng
