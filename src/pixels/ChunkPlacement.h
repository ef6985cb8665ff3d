// Places the decoded rows of one compressed tile or strip into the image.
// A later chunk overwrites what an earlier one put in the same place.
#pragma once

#include <cstdint>

#include "pixels/RowSink.h"

namespace dng {

struct ImageGeometry {
  uint16_t* samples;  // W x H x C, row-major, planes side by side
  uint64_t width;
  uint64_t height;
  uint64_t planes;
};

struct Cell {
  uint64_t x0, y0;         // top-left pixel; y0 may lie below the image
  uint64_t width, height;  // TW, TL
};

// A stream whose samples make whole rows of its cell (X*Nf == TW*C, or the
// same total as the cell) is poured into the cell row-major, TW*C samples per
// row. Any other stream is placed pixel by pixel at the cell origin, its
// first min(Nf, C) components kept. Both clip at the image edges.
class ChunkPlacer final : public RowSink {
 public:
  ChunkPlacer(const ImageGeometry& image, const Cell& cell) : image_(image), cell_(cell) {}

  // Whether every sample of the frame lands inside the cell, so chunks with
  // such frames may be placed in any order.
  static bool stays_in_cell(const FrameGeometry& frame, const Cell& cell, uint64_t planes);

  void begin(const FrameGeometry& frame) override;
  uint16_t* direct_row(int32_t y) override;
  void put_row(int32_t y, const uint16_t* samples) override;
  KeptRegion kept() const override;

 private:
  void pour(uint64_t k, const uint16_t* s, uint64_t n);
  void place_pixels(uint64_t row, const uint16_t* s);

  ImageGeometry image_;
  Cell cell_;
  uint64_t frame_width_ = 0;
  uint64_t components_ = 0;
  uint64_t stream_row_ = 0;  // X * Nf
  uint64_t cell_row_ = 0;    // TW * C
  bool pour_ = false;
};

}  // namespace dng
