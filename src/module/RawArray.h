// The raw samples as a new, owning numpy.uint16 array.
#pragma once

#include <pybind11/numpy.h>

#include "pixels/SampleBuffer.h"

namespace dng {

// (H, W) for 0 or 1 samples per pixel, else (H, W, C); C order.
pybind11::array_t<uint16_t> make_raw_array(const SampleBuffer& raw, uint32_t width, uint32_t height,
                                           uint16_t samples_per_pixel);

}  // namespace dng
