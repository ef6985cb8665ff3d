// Marker parsing of a lossless-JPEG stream up to its first scan header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pixels/HuffmanTable.h"
#include "pixels/RowSink.h"

namespace dng {

struct LjpegHeaders {
  FrameGeometry frame;                        // all 0 when no SOF3 came first
  std::array<uint8_t, 4> component_ids{};  // of the frame's components
  std::array<uint8_t, 4> table_ids{};      // DC table chosen by the scan header
  int predictor = 1;                       // Ss
  int point_transform = 0;                 // Pt
  size_t data_begin = 0;                   // first byte of entropy-coded data
  uint32_t restart_interval = 0;           // from DRI, in pixels; 0 without one
};

// Reads SOI, frame, table and scan headers; DHT tables go into `tables`.
LjpegHeaders parse_ljpeg_headers(const uint8_t* data, size_t len, HuffmanTableSet& tables);

}  // namespace dng
