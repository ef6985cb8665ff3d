// An opcode list (OpcodeList1/2/3) as data: every opcode's header and its
// parameters, each field checked against the list's bytes when parsed, so
// applying one needs no further look at the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dng::opcodes {

enum Id : uint32_t {
  kWarpRectilinear = 1,
  kWarpFisheye = 2,
  kFixVignetteRadial = 3,
  kFixBadPixelsConstant = 4,
  kFixBadPixelsList = 5,
  kTrimBounds = 6,
  kMapTable = 7,
  kMapPolynomial = 8,
  kGainMap = 9,
  kDeltaPerRow = 10,
  kDeltaPerColumn = 11,
  kScalePerRow = 12,
  kScalePerColumn = 13,
  kWarpRectilinear2 = 14,
};

// "GainMap", say; "Unknown" for other ids.
const char* opcode_name(uint32_t id);

// Where an opcode acts: rows top..bottom-1 every row_pitch, columns alike,
// planes plane..plane+planes-1.
struct Area {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  uint32_t plane = 0, planes = 1, row_pitch = 1, col_pitch = 1;
};

struct WarpRectilinear {
  std::vector<std::array<double, 6>> planes;  // kr0..kr3, kt0, kt1
  double cx = 0, cy = 0;
};
struct WarpFisheye {
  std::vector<std::array<double, 4>> planes;  // k0..k3
  double cx = 0, cy = 0;
};
struct WarpRectilinear2 {
  std::vector<std::array<double, 19>> planes;  // kr0..kr14, kt0, kt1, r_min, r_max
  double cx = 0, cy = 0;
  bool reciprocal = false;
};
struct FixVignetteRadial {
  std::array<double, 5> k{};
  double cx = 0, cy = 0;
};
struct FixBadPixelsConstant {
  uint32_t constant = 0, bayer_phase = 0;
};
struct FixBadPixelsList {
  uint32_t bayer_phase = 0;
  std::vector<std::array<int32_t, 2>> points;  // row, col
  std::vector<std::array<int32_t, 4>> rects;   // top, left, bottom, right
};
struct TrimBounds {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
};
struct MapTable {
  Area area;
  std::vector<uint16_t> table;
};
struct MapPolynomial {
  Area area;
  std::vector<double> coefficients;  // c0..cD
};
struct GainMap {
  Area area;
  uint32_t points_v = 1, points_h = 1, map_planes = 1;
  double spacing_v = 1, spacing_h = 1, origin_v = 0, origin_h = 0;
  std::vector<float> gains;  // points_v x points_h x map_planes
};
// DeltaPerRow/Column and ScalePerRow/Column: one value a visited row or column.
struct PerRowOrColumn {
  Area area;
  std::vector<float> values;
};
struct Unknown {
  std::vector<uint8_t> data;
};

using Parameters = std::variant<WarpRectilinear, WarpFisheye, FixVignetteRadial, FixBadPixelsConstant, FixBadPixelsList,
                                TrimBounds, MapTable, MapPolynomial, GainMap, PerRowOrColumn, WarpRectilinear2, Unknown>;

struct Opcode {
  uint32_t id = 0;
  std::array<uint8_t, 4> dng_version{};
  bool optional = false;
  bool preview_skip = false;
  Parameters parameters;
};

using OpcodeList = std::vector<Opcode>;

// The list in a tag's bytes (all fields big-endian). Throws FormatError
// naming the fault, and the opcode where there is one, when the bytes are
// not a well-formed list; no allocation exceeds the bytes given.
OpcodeList parse_opcode_list(const uint8_t* data, size_t size);

}  // namespace dng::opcodes
