#include "module/EncodeCalls.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "encoders/LjpegEncoder.h"

namespace py = pybind11;

namespace dng {
namespace {

// samples: uint16 (rows, width), C-contiguous, width a multiple of
// components; coded as rows x width/components pixels of that many
// components (a Bayer tile: 2).
py::bytes encode_ljpeg_call(const py::array& samples, uint32_t components, uint32_t precision) {
  using U16 = py::array_t<uint16_t, py::array::c_style>;
  if (!py::isinstance<U16>(samples) || !samples.dtype().is(py::dtype::of<uint16_t>()) || samples.ndim() != 2 ||
      (samples.flags() & py::array::c_style) == 0)
    throw std::invalid_argument("the samples must be a C-contiguous uint16 (rows, width) array");
  const auto rows = static_cast<uint64_t>(samples.shape(0)), width = static_cast<uint64_t>(samples.shape(1));
  if (components == 0 || width % components != 0)
    throw std::invalid_argument("the width must be a multiple of the components");
  if (rows > UINT32_MAX || width / components > UINT32_MAX) throw std::invalid_argument("too many rows or columns");
  const auto* data = static_cast<const uint16_t*>(samples.data());
  std::vector<uint8_t> stream;
  {
    py::gil_scoped_release release;
    stream = encoders::encode_ljpeg(data, static_cast<uint32_t>(width / components), static_cast<uint32_t>(rows),
                                    components, precision);
  }
  return py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
}

}  // namespace

void add_encode_calls(py::module_& m) {
  m.def("encode_ljpeg", &encode_ljpeg_call, py::arg("samples"), py::arg("components"), py::arg("precision"));
}

}  // namespace dng
