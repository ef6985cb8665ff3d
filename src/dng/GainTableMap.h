// ProfileGainTableMap (Apple ProRAW's local tone map): gains over a grid of
// the image, each a table indexed by a weighted brightness of the pixel.
// Parsed from the tag's bytes, in the file's byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dng {

struct GainTableMap {
  uint32_t points_v = 1, points_h = 1, table_points = 1;
  double spacing_v = 1, spacing_h = 1, origin_v = 0, origin_h = 0;
  std::array<float, 5> weights{};  // of R, G, B, min and max
  uint32_t data_type = 3;          // of the stored gains: 0 u8, 1 u16, 2 f16, 3 f32
  float gamma = 1, gain_min = 1, gain_max = 1;
  std::vector<float> gains;        // points_v x points_h x table_points, rows outermost
};

// The map in a tag's bytes: version 1 (tag 52525, a 64-byte header) or 2
// (tag 52544, 80 bytes: data type, gamma, gain range). Nothing for a map the
// reference would not use (no points, spacing not above 0, a gamma or range
// out of bounds, too few bytes, 2^24 gains or more), nor for one with a
// gain outside 1/4096 to 4096 (damaged); its cost is bounded by the bytes
// given.
std::optional<GainTableMap> parse_gain_table_map(const uint8_t* data, size_t size, bool little_endian, bool version2);

}  // namespace dng
