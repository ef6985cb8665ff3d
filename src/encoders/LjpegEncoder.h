// Lossless JPEG (ITU-T T.81 process 14: SOF3, Huffman, predictor 1) as DNG
// writers lay it out: a tile of rows x cols JPEG pixels of `components`
// interleaved samples (a Bayer tile W samples wide is W/2 pixels of two
// components, so each sample is predicted from its own colour), one DC
// table a component fitted to the tile, no restart markers.
#pragma once

#include <cstdint>
#include <vector>

namespace dng::encoders {

// samples: rows x cols x components, row-major, components fastest, each
// below 2^precision (2 to 16 bits; 1 to 4 components). Throws
// std::invalid_argument when the shape or precision cannot be coded.
std::vector<uint8_t> encode_ljpeg(const uint16_t* samples, uint32_t cols, uint32_t rows, uint32_t components,
                                  uint32_t precision);

}  // namespace dng::encoders
