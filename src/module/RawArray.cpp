/*
 * Lends NumPy memory to the parser and gives it back as the finished array. During the parse,
 * allocate takes the caller's array or a new zeroed one, keeps it in array_ and hands out a
 * borrowed SampleBuffer over it. After the parse, array_for returns that same array, or copies the
 * samples into a new one when the image's buffer is not borrowed. Both calls must go to the same
 * NumpySamples object.
 */
#include "module/RawArray.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace dng {
namespace {

std::vector<py::ssize_t> shape_of(uint32_t width, uint32_t height, uint16_t samples_per_pixel) {
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
  // 0 and 1 both stay two-dimensional: width 4, height 3 gives (3, 4) with 1 sample and (3, 4, 3)
  // with 3.
  if (samples_per_pixel >= 2) shape.push_back(samples_per_pixel);
  return shape;
}

std::string shape_text(const std::vector<py::ssize_t>& dims) {
  std::string s = "(";
  for (size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
  return s + ")";
}

}  // namespace

py::array make_raw_array(const SampleBuffer& raw, uint32_t width, uint32_t height, uint16_t samples_per_pixel,
                         bool floats) {
  py::array array = floats ? py::array(py::array_t<float>(shape_of(width, height, samples_per_pixel)))
                           : py::array(py::array_t<uint16_t>(shape_of(width, height, samples_per_pixel)));
  // Same layout on both sides: one block copy.
  const size_t bytes = static_cast<size_t>(array.nbytes());
  if (bytes != 0) std::memcpy(array.mutable_data(), raw.data(), bytes);
  return array;
}

SampleBuffer NumpySamples::allocate(uint32_t width, uint32_t height, uint16_t planes, uint64_t count,
                                    SampleKind kind) {
  py::gil_scoped_acquire gil;
  const bool floats = kind == SampleKind::kFloat32;
  if (out_) {
    auto out = py::reinterpret_borrow<py::array>(out_);
    if (floats != (out.dtype().kind() == 'f'))
      throw py::type_error(std::string("out must have dtype ") + (floats ? "float32" : "uint16") +
                           " for this file's samples");
    const std::vector<py::ssize_t> dims = shape_of(width, height, planes);
    if (static_cast<size_t>(out.ndim()) != dims.size() || !std::equal(dims.begin(), dims.end(), out.shape()))
      throw std::invalid_argument("out has the wrong shape for this image: " + shape_text(dims) + " needed");
    // count is in 16-bit units whatever the dtype: the pointer is uint16_t and the memset clears 2
    // * count bytes.
    auto* data = static_cast<uint16_t*>(out.mutable_data());
    std::memset(data, 0, static_cast<size_t>(count) * sizeof(uint16_t));  // as a new array would be
    array_ = out_;
    return SampleBuffer::borrow(data, static_cast<size_t>(count));
  }
  // numpy.zeros takes zeroed pages from the system: nothing is written twice.
  const std::vector<py::ssize_t> dims = shape_of(width, height, planes);
  py::tuple shape(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) shape[i] = dims[i];
  py::array array = py::module_::import("numpy").attr("zeros")(shape, floats ? "float32" : "uint16");
  auto* data = static_cast<uint16_t*>(array.mutable_data());
  // The move leaves the data pointer valid, and array_ now keeps the memory alive under the
  // borrowed buffer.
  array_ = std::move(array);
  return SampleBuffer::borrow(data, static_cast<size_t>(count));
}

py::array NumpySamples::array_for(const DngImage& image) const {
  // A buffer that owns its memory is copied, even if allocate ran earlier in the parse.
  if (array_ && image.raw.borrowed()) return py::reinterpret_borrow<py::array>(array_);
  return make_raw_array(image.raw, image.width, image.height, image.samples_per_pixel, image.float_samples);
}

}  // namespace dng
