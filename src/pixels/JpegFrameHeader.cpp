#include "pixels/JpegFrameHeader.h"

#include "io/ByteView.h"

namespace dng {

namespace {

// SOF0-SOF15 less DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

std::optional<JpegFrameHeader> jpeg_frame_header(const uint8_t* data, size_t len) {
  const ByteView stream(data, len, "JPEG stream truncated");
  if (!stream.has(0, 2) || stream.u8(0) != 0xFF || stream.u8(1) != 0xD8) return std::nullopt;
  size_t p = 2;
  // Each step moves past one marker segment: the walk ends within len steps.
  while (stream.has(p, 4)) {
    if (stream.u8(p) != 0xFF) return std::nullopt;
    const uint8_t m = stream.u8(p + 1);
    if (m == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    if ((m >= 0xD0 && m <= 0xD8) || m == 0x01) {  // markers without a length
      p += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return std::nullopt;  // a scan or the end before any frame
    const size_t length = stream.be16(p + 2);
    if (is_frame_marker(m)) {
      if (length < 8 || !stream.has(p + 2, 8)) return std::nullopt;
      JpegFrameHeader f;
      f.marker = m;
      f.precision = stream.u8(p + 4);
      f.height = stream.be16(p + 5);
      f.width = stream.be16(p + 7);
      f.components = stream.u8(p + 9);
      return f;
    }
    if (length < 2) return std::nullopt;
    p += 2 + length;
  }
  return std::nullopt;
}

}  // namespace dng
