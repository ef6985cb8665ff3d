// The coefficients of one band from its codeblock: the lowpass band as
// fixed-width values, a highpass band as run lengths and magnitudes of the
// VC-5 codebook, dequantized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dng::vc5 {

struct BandShape {
  uint32_t width = 0, height = 0;
  std::string name;  // "channel C subband S", for messages
};

// w x h values of `precision` bits, first bit first, as 16-bit two's
// complement.
void decode_lowpass(const uint8_t* payload, size_t size, const BandShape& band, uint32_t precision,
                    int16_t* out);

// w x h coefficients in raster order into out, which holds zeros (only the
// others are written), each stored value v dequantized as
// sign(v) * (|v| + 768|v|^3 / 255^3) * quantization, saturated to 16 bits.
// Throws Vc5Error for a run past the band, a missing band end, or codes
// past the payload.
void decode_highpass(const uint8_t* payload, size_t size, const BandShape& band, uint32_t quantization,
                     int16_t* out);

// The codeword at the head of `bits` (the next 32 bits, first bit highest):
// its length, run and value; length 0 when none matches (never, for the
// complete codebook).
struct Codeword {
  uint8_t length = 0;
  uint8_t value = 0;
  uint16_t run = 0;
};
Codeword codeword_at(uint32_t bits);

}  // namespace dng::vc5
