// The raw samples as a numpy.uint16 array that owns its memory.
#pragma once

#include <pybind11/numpy.h>

#include "dng/DngImage.h"
#include "pixels/SampleBuffer.h"

namespace dng {

// A new (H, W) array for 0 or 1 samples per pixel, else (H, W, C); C order;
// the samples copied in.
pybind11::array_t<uint16_t> make_raw_array(const SampleBuffer& raw, uint32_t width, uint32_t height,
                                           uint16_t samples_per_pixel);

// Provides a parse's sample memory as a zeroed NumPy array of the image's
// shape, so the parser decodes straight into what Python receives. Called
// without the interpreter lock; takes it only to create the array.
class NumpySamples {
 public:
  NumpySamples() = default;
  // Decodes into `out` (C-contiguous uint16, checked by the caller) instead
  // of a new array; its shape must be the image's, else std::invalid_argument.
  explicit NumpySamples(pybind11::array_t<uint16_t> out) : out_(std::move(out)) {}

  SampleBuffer allocate(uint32_t width, uint32_t height, uint16_t planes, uint64_t count);
  // The array holding image.raw, or a new array with a copy of it.
  pybind11::array_t<uint16_t> array_for(const DngImage& image) const;

 private:
  pybind11::object array_;
  pybind11::object out_;  // null: a new array
};

}  // namespace dng
