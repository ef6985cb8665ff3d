// Floating-point samples as DNG stores them: half (16-bit), FP24 and IEEE
// single, into float32; and the floating-point predictor's byte planes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

// Half: denormals exact; infinity to the largest finite half (+-65504) and
// NaN to +0, as the reference converts them.
float half_to_float(uint16_t h);

// FP24 (sign, 7-bit exponent biased by 63, 16-bit mantissa), its three bytes
// as a number 0xSEMMMM: exact; exponent 127 maps to the largest finite FP24
// (mantissa 0) or to +0 (NaN).
float fp24_to_float(uint32_t v);

// n samples of `bits` (16, 24, 32) in the file's byte order (FP24 in a
// little-endian file has its mantissa's low byte first) into out.
void floats_in_file_order(const uint8_t* src, size_t n, unsigned bits, bool little_endian, float* out);

// One row of n samples under the floating-point predictor: its bytes are
// differenced with the byte `distance` before (undone in place), and then
// laid out as bits/8 planes of n bytes, most significant first.
void floats_from_predicted_row(uint8_t* row, size_t n, unsigned bits, size_t distance, float* out);

}  // namespace dng
