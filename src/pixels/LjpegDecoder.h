// Lossless JPEG (ITU-T T.81 process 14, SOF3) decoding of one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/HuffmanTable.h"
#include "pixels/LjpegHeaders.h"
#include "pixels/RowSink.h"

namespace dng {

// Decodes a file's streams one after another, reusing Huffman tables that
// repeat from stream to stream. One decoder per thread.
class LjpegDecoder {
 public:
  // Decodes data[0, len) into the sink. The input is only read: the
  // entropy-coded part is destuffed into the decoder's own scratch.
  void decode(const uint8_t* data, size_t len, RowSink& sink);

 private:
  HuffmanTableSet tables_;
  std::vector<uint8_t> scratch_;
};

}  // namespace dng
