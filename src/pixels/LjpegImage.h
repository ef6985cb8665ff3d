// Decoded lossless-JPEG frame: geometry and samples.
#pragma once

#include <cstdint>
#include <vector>

namespace dng {

struct LjpegFrame {
  int32_t width = 0;       // X, samples per line
  int32_t height = 0;      // Y, lines
  int32_t components = 0;  // Nf
  int32_t precision = 0;   // P
};

struct LjpegImage {
  std::vector<uint16_t> samples;  // (y * X + x) * Nf + c
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;
  int32_t precision = 0;
};

// Receives a scan's rows as they are decoded.
class LjpegRowSink {
 public:
  virtual ~LjpegRowSink() = default;
  // Called once with the frame before any row; may throw to refuse it.
  virtual void begin(const LjpegFrame& frame) = 0;
  // Memory where row y's final samples may be written in place, or nullptr.
  // Rows written there are read back as prediction history, so the sink must
  // leave them alone until the scan ends.
  virtual uint16_t* direct_row(int32_t y) { (void)y; return nullptr; }
  // Row y's X * Nf final samples, for rows not written in place.
  virtual void put_row(int32_t y, const uint16_t* samples) = 0;
};

}  // namespace dng
