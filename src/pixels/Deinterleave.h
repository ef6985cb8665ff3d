// Images stored as interleaved fields (RowInterleaveFactor,
// ColumnInterleaveFactor): every R-th row of the picture stored together,
// field after field, and likewise columns. Put back in picture order, in
// place, with one row of extra memory and a bit a row.
#pragma once

#include <cstdint>

namespace dng {

// Where field k of an axis of n samples split into `factor` fields starts:
// the first n mod factor fields hold one sample more.
uint64_t field_start(uint64_t k, uint64_t n, uint64_t factor);

// data: height rows of width pixels, each pixel `units` 16-bit units, row
// after row, stored as interleaved fields. A factor of 0, 1, or not below
// its dimension leaves that axis as it is.
void deinterleave(uint16_t* data, uint64_t width, uint64_t height, uint64_t units, uint64_t row_factor,
                  uint64_t column_factor);

}  // namespace dng
