/*
 * Reorders rows, then columns, from stored field order to picture order. Both passes get the
 * source of each position from stored_at(), which rests on field_start(). With 7 rows and factor 3
 * the fields hold 3, 2 and 2 rows and start at 0, 3 and 5, so picture row 5 is stored at 5 + 1 =
 * 6.
 */
#include "pixels/Deinterleave.h"

#include <cstring>
#include <vector>

namespace dng {

namespace {

// The stored place of picture position i.
uint64_t stored_at(uint64_t i, uint64_t n, uint64_t factor) { return field_start(i % factor, n, factor) + i / factor; }

// Outside this range the stored order already is the picture order, and a factor of 0 would divide
// by zero in stored_at().
bool acts(uint64_t factor, uint64_t n) { return factor > 1 && factor < n; }

// Picture row r takes stored row stored_at(r): the permutation's cycles are
// followed with one row set aside, each row moved once.
void rows_in_order(uint16_t* data, uint64_t height, uint64_t row_units, uint64_t factor) {
  const size_t bytes = static_cast<size_t>(row_units) * sizeof(uint16_t);
  std::vector<uint16_t> held(static_cast<size_t>(row_units));
  std::vector<bool> done(static_cast<size_t>(height));
  const auto row = [&](uint64_t r) { return data + r * row_units; };
  for (uint64_t start = 0; start < height; ++start) {
    // Skips rows moved by an earlier cycle and rows already in place.
    if (done[start] || stored_at(start, height, factor) == start) continue;
    std::memcpy(held.data(), row(start), bytes);
    uint64_t r = start;
    for (;;) {
      done[r] = true;
      const uint64_t from = stored_at(r, height, factor);
      // The cycle closes here: the row at start was overwritten first, so its content comes from
      // held. With 5 rows and factor 2, row 1 takes 3, 3 takes 4, 4 takes 2, and 2 takes the held
      // row 1.
      if (from == start) {
        std::memcpy(row(r), held.data(), bytes);
        break;
      }
      std::memcpy(row(r), row(from), bytes);
      r = from;
    }
  }
}

void columns_in_order(uint16_t* data, uint64_t width, uint64_t height, uint64_t units, uint64_t factor) {
  const uint64_t row_units = width * units;
  std::vector<uint16_t> held(static_cast<size_t>(row_units));
  std::vector<uint64_t> from(static_cast<size_t>(width));
  // The column order is the same in every row, so it is worked out once.
  for (uint64_t c = 0; c < width; ++c) from[c] = stored_at(c, width, factor);
  const size_t pixel = static_cast<size_t>(units) * sizeof(uint16_t);
  for (uint64_t y = 0; y < height; ++y) {
    uint16_t* row = data + y * row_units;
    std::memcpy(held.data(), row, static_cast<size_t>(row_units) * sizeof(uint16_t));
    for (uint64_t c = 0; c < width; ++c) std::memcpy(row + c * units, held.data() + from[c] * units, pixel);
  }
}

}  // namespace

uint64_t field_start(uint64_t k, uint64_t n, uint64_t factor) {
  const uint64_t base = n / factor, extra = n % factor;
  return k * base + (k < extra ? k : extra);
}

void deinterleave(uint16_t* data, uint64_t width, uint64_t height, uint64_t units, uint64_t row_factor,
                  uint64_t column_factor) {
  if (!data || width == 0 || height == 0 || units == 0) return;
  if (acts(row_factor, height)) rows_in_order(data, height, width * units, row_factor);
  if (acts(column_factor, width)) columns_in_order(data, width, height, units, column_factor);
}

}  // namespace dng
