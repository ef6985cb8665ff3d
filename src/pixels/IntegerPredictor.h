// The TIFF horizontal differencing predictor on integer samples: predictor
// 2 from the previous pixel, 34892 and 34893 from 2 and 4 pixels back, each
// channel on its own, modulo 2^bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

// One row of `pixels` pixels of `channels` samples, undone in place.
void undo_differences(uint16_t* row, size_t pixels, size_t channels, size_t pixels_back, unsigned bits);

}  // namespace dng
