// The segments of a VC-5 stream walked without entropy decoding: the image
// header, the prescale table and where each channel's ten codeblocks lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

constexpr int kChannels = 4;
constexpr int kSubbands = 10;

struct Codeblock {
  size_t offset = 0, size = 0;  // payload bytes within the stream
  uint32_t quantization = 0;
  uint32_t lowpass_precision = 16;
  bool present = false;
};

struct StreamLayout {
  uint32_t width = 0, height = 0;        // of the mosaic
  uint32_t prescale = 0;                 // PrescaleShift: two bits per wavelet level
  std::array<std::array<Codeblock, kSubbands>, kChannels> blocks;

  // The prescale field of wavelet level k (0 the largest).
  uint32_t prescale_of(int level) const { return (prescale >> (14 - 2 * level)) & 3; }
};

// Throws Vc5Error for anything but a complete 2x2 RAW stream of four
// channels, every codeblock inside the stream, delivered once.
StreamLayout read_stream_layout(const uint8_t* data, size_t size);

}  // namespace dng::vc5
