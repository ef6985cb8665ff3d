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
};

}  // namespace dng
