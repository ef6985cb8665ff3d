// A decoder the core has no codec of its own for (JPEG XL, DCT JPEG),
// supplied by the caller. Like the core's own decoders it takes a const span
// and feeds a row sink, so its chunks are placed by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/RowSink.h"

namespace dng {

class ExternalDecoder {
 public:
  virtual ~ExternalDecoder() = default;
  // Whether chunks of this TIFF compression go to decode(); 7 asks about
  // DCT JPEG frames found where lossless ones belong.
  virtual bool handles(uint32_t compression) const = 0;
  // Decodes one chunk: sink.begin() with the frame, then every row in order.
  // Throws, with the reason as message, when it cannot.
  virtual void decode(uint32_t compression, const uint8_t* data, size_t len, RowSink& sink) const = 0;
  // Decodes a chunk whose frame is the whole image straight into it (width
  // x height x components 16-bit samples, row-major), the codec using up to
  // `threads` threads of its own (0: one per core). Returns false when it
  // cannot (another frame, 8-bit samples, no such path): then dest may hold
  // anything and the chunk goes through decode().
  virtual bool decode_into(uint32_t, const uint8_t*, size_t, uint16_t*, uint64_t, uint64_t, uint64_t,
                           unsigned) const {
    return false;
  }
};

}  // namespace dng
