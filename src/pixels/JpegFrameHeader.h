// The frame a JPEG stream declares (any SOF marker), read from its marker
// segments before any decoding, so that a frame too large for its place is
// refused before a codec allocates for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dng {

struct JpegFrameHeader {
  uint8_t marker = 0;  // 0xC0 baseline ... 0xC3 lossless ...
  uint32_t width = 0, height = 0;
  uint32_t components = 0, precision = 0;
};

// The first frame header, or nothing when the bytes are not a JPEG stream
// whose frame header can be read before its first scan (the decoder then
// says what is wrong).
std::optional<JpegFrameHeader> jpeg_frame_header(const uint8_t* data, size_t len);

}  // namespace dng
