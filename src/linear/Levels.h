// The black and white levels of a raw image as stage 2 uses them, per
// plane: the scale from black to white, and the black to subtract split
// into a part per row and a part per column (for each row phase of the
// BlackLevel pattern), as the reference implementation splits them.
#pragma once

#include <cstdint>
#include <vector>

#include "dng/DngImage.h"

namespace dng {

struct PlaneLevels {
  double scale = 1;        // 1 / (WhiteLevel - the largest black)
  double constant = 0;     // the black when there is neither part below
  std::vector<double> row;     // per active row (empty: unused)
  std::vector<double> column;  // per row phase x active column (empty: unused)
};

struct Levels {
  uint64_t width = 0, height = 0, planes = 1;  // the active area's
  uint32_t phase_rows = 1;                      // BlackLevelRepeatDim rows
  std::vector<PlaneLevels> plane;

  // K1 + K2 of plane p at active (i, j).
  double black(uint64_t i, uint64_t j, uint64_t p) const {
    const PlaneLevels& l = plane[p];
    double b = l.row.empty() ? 0 : l.row[i];
    if (!l.column.empty()) b += l.column[(i % phase_rows) * width + j];
    return l.row.empty() && l.column.empty() ? l.constant : b;
  }
  bool constant_black(uint64_t p) const { return plane[p].row.empty() && plane[p].column.empty(); }
};

// Throws FormatError when the levels cannot describe the image (a white
// level at or below the black, a BlackLevel of the wrong count).
Levels levels_of(const DngImage& image, uint64_t active_width, uint64_t active_height);

}  // namespace dng
