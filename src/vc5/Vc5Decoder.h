// A VC-5 RAW stream (a GoPro DNG's one tile, compression 9) decoded into
// the 14-bit RGGB mosaic it codes: bands on threads, each channel's three
// inverse wavelet levels, then the four channels back to R, G1, G2, B
// through the output curve. Knows nothing of TIFF: bytes in, samples out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

// out: height x width uint16, row-major. threads: 0 for one a core.
// Throws Vc5Error when the stream is not a decodable image of that size.
void decode_vc5(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint16_t* out,
                unsigned threads);

// The output curve: 4096 16-bit values, 65535 (113^(i/4095) - 1) / 112 as
// a float32, truncated.
uint16_t curve(uint32_t i);

}  // namespace dng::vc5
