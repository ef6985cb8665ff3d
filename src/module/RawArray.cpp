#include "module/RawArray.h"

#include <cstring>
#include <vector>

namespace py = pybind11;

namespace dng {

py::array_t<uint16_t> make_raw_array(const SampleBuffer& raw, uint32_t width, uint32_t height,
                                     uint16_t samples_per_pixel) {
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
  if (samples_per_pixel >= 2) shape.push_back(samples_per_pixel);
  py::array_t<uint16_t> array(shape);
  // Same layout on both sides: one block copy.
  const size_t bytes = static_cast<size_t>(array.nbytes());
  if (bytes != 0) std::memcpy(array.mutable_data(), raw.data(), bytes);
  return array;
}

}  // namespace dng
