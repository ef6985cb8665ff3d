// RGBTables (52543, and the draft 52539): three-dimensional colour tables of
// a camera profile, each for a semantic mask or, unnamed, for the rest of the
// image. Parsed from the tag's bytes, in the file's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dng {

struct RgbTable {
  std::string name;         // of the semantic mask it is for; empty: the background table
  uint32_t divisions = 0;   // D, 2 to 32, along each axis
  uint8_t sample_type = 0;  // as stored: 0 u8, 1 u16, 2 f32
  uint8_t curve = 0;        // 0 linear, 1 sRGB, 2 gamma 1.8, 3 gamma 2.2, 4 Rec. 709
  uint8_t primaries = 0;    // 0 sRGB, 1 Adobe RGB, 2 Display P3, 3 Rec. 2020, 4 ProPhoto
  uint8_t gamut = 0;        // 0 clip, 1 extend
  std::vector<uint16_t> samples;  // D^3 RGB triples in 16-bit codes, R outermost, B innermost
};

struct RgbTables {
  uint32_t method = 0;  // 0 weighted sum, 1 sequential
  std::vector<RgbTable> tables;
};

// Nothing for bytes the reference would not use: more than 20 tables, an
// unknown method, divisions outside 2 to 32, an unknown sample type, curve,
// primaries or gamut, or too few bytes. draft: the 52539 layout, which has
// no method field.
std::optional<RgbTables> parse_rgb_tables(const uint8_t* data, size_t size, bool little_endian, bool draft);

}  // namespace dng
