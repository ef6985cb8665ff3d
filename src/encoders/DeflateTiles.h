// A whole image as zlib-wrapped Deflate tiles (compression 8), after the
// DNG predictors: integer differences (2, and 34892/34893 across 2 or 4
// columns) or the floating-point byte-plane predictor (3, 34894/34895).
// Samples are written little-endian: the files this project writes are.
#pragma once

#include <cstdint>
#include <vector>

#include "encoders/TileJobs.h"

namespace dng::encoders {

struct DeflateSettings {
  uint32_t predictor = 1;  // 1, 2, 3, 34892..34895
  int level = 6;           // 1..12 (libdeflate), 1..9 (zlib)
};

// The predictor applied to one tile row of `samples` samples in place
// (sample_bytes 1, 2 or 4; floats take 3/34894/34895 and must be 2 or 4
// bytes); `scratch` holds the byte planes of a float row.
void predict_row(uint8_t* row, uint64_t samples, uint32_t samples_per_pixel, uint32_t sample_bytes,
                 uint32_t predictor, std::vector<uint8_t>& scratch);

// Throws std::invalid_argument for a predictor this sample size cannot take.
std::vector<std::vector<uint8_t>> encode_deflate_tiles(const uint8_t* image, const TileGrid& grid,
                                                       const DeflateSettings& settings, unsigned threads);

}  // namespace dng::encoders
