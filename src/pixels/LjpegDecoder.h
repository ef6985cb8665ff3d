// Lossless JPEG (ITU-T T.81 process 14, SOF3) decoding of one stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/BitReader.h"
#include "pixels/HuffmanTable.h"
#include "pixels/LjpegImage.h"

namespace dng {

// Decodes one stream into a new image.
LjpegImage decode_ljpeg(const uint8_t* data, size_t len);

// Decodes a file's streams one after another, reusing Huffman tables that
// repeat from stream to stream.
class LjpegDecoder {
 public:
  // Extra writable bytes the buffer must have after the stream.
  static constexpr size_t kPadding = BitReader::kPadding;

  // Decodes data[0, len) into the sink. The entropy-coded part of the buffer
  // is rewritten (destuffed) on the way.
  void decode_in_place(uint8_t* data, size_t len, LjpegRowSink& sink);

 private:
  HuffmanTableSet tables_;
};

}  // namespace dng
