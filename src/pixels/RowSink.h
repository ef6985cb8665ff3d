// What a decoder hands over: a frame's geometry, then its rows in order.
// Codecs know streams; the sink (the placer) knows where rows go.
#pragma once

#include <cstdint>

namespace dng {

struct FrameGeometry {
  int32_t width = 0;       // samples per line (X)
  int32_t height = 0;      // lines (Y)
  int32_t components = 0;  // samples per pixel of the stream (Nf)
  int32_t precision = 0;   // bits per sample (P)

  // X * Nf * Y, what the frame decodes to.
  uint64_t samples() const {
    return uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(components) * static_cast<uint32_t>(height);
  }
};

// The part of a frame a sink keeps: its first `rows` rows and, of each, its
// first `columns` pixels. The rest it drops without looking.
struct KeptRegion {
  int32_t rows;
  int32_t columns;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once with the frame before any row; may throw to refuse it.
  virtual void begin(const FrameGeometry& frame) = 0;
  // Memory where row y's final samples may be written in place, or nullptr.
  // Rows written there are read back as prediction history, so the sink must
  // leave them alone until the frame ends.
  virtual uint16_t* direct_row(int32_t y) { (void)y; return nullptr; }
  // Row y's X * Nf final samples, for rows not written in place.
  virtual void put_row(int32_t y, const uint16_t* samples) = 0;
  // After begin(): what of the frame ends up anywhere. A decoder may leave
  // the rest undecoded where that cannot change an error.
  virtual KeptRegion kept() const { return {INT32_MAX, INT32_MAX}; }
};

}  // namespace dng
