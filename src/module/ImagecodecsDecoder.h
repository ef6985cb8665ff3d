// JPEG XL and DCT JPEG chunks decoded by imagecodecs (libjxl and
// libjpeg-turbo), for the dng reader. Optional: without imagecodecs these
// chunks fail with a message that says how to get it.
#pragma once

#include "pixels/ExternalDecoder.h"

namespace dng {

class ImagecodecsDecoder final : public ExternalDecoder {
 public:
  bool handles(uint32_t compression) const override;
  // Called without the interpreter lock; takes it only around imagecodecs.
  void decode(uint32_t compression, const uint8_t* data, size_t len, RowSink& sink) const override;
  // JPEG XL only: libjxl writes into the image through imagecodecs' out=.
  bool decode_into(uint32_t compression, const uint8_t* data, size_t len, uint16_t* dest, uint64_t width,
                   uint64_t height, uint64_t components, unsigned threads) const override;
};

}  // namespace dng
