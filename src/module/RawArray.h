// The raw samples as a numpy.uint16 array that owns its memory.
#pragma once

#include <pybind11/numpy.h>

#include "dng/DngImage.h"
#include "pixels/SampleBuffer.h"

namespace dng {

// A new (H, W) array for 0 or 1 samples per pixel, else (H, W, C); C order;
// uint16, or float32 for float samples; the samples copied in.
pybind11::array make_raw_array(const SampleBuffer& raw, uint32_t width, uint32_t height, uint16_t samples_per_pixel,
                               bool floats);

// Provides a parse's sample memory as a zeroed NumPy array of the image's
// shape, so the parser decodes straight into what Python receives. Called
// without the interpreter lock; takes it only to create the array.
class NumpySamples {
 public:
  NumpySamples() = default;
  // Its shape must be the image's, else std::invalid_argument.
  // Decodes into `out` (C-contiguous uint16 or float32, checked by the
  // caller); its dtype must be the samples', else TypeError.
  explicit NumpySamples(pybind11::array out) : out_(std::move(out)) {}

  SampleBuffer allocate(uint32_t width, uint32_t height, uint16_t planes, uint64_t count, SampleKind kind);
  // The array holding image.raw, or a new array with a copy of it.
  pybind11::array array_for(const DngImage& image) const;

 private:
  pybind11::object array_;
  pybind11::object out_;  // null: a new array
};

}  // namespace dng
