#include "module/Vc5Calls.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "io/Errors.h"
#include "module/PlainArray.h"
#include "vc5/Vc5Decoder.h"
#include "vc5/Vc5Error.h"

namespace py = pybind11;

namespace dng {
namespace {

// A VC-5 RAW stream of a width x height mosaic into a uint16 array; a
// stream that cannot be decoded raises DngError.
py::array decode_vc5_call(const py::bytes& stream, uint32_t width, uint32_t height, unsigned threads) {
  const std::string_view bytes = stream;
  if (width == 0 || height == 0 || width > 65535 || height > 65535)
    throw std::invalid_argument("width and height from 1 to 65535");
  if (uint64_t{width} * height > 1024 * uint64_t{bytes.size()})  // before the array is allocated
    throw FormatError("VC-5: a " + std::to_string(width) + "x" + std::to_string(height) +
                      " image cannot be coded in " + std::to_string(bytes.size()) + " bytes");
  auto out = plain_array<uint16_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
  uint16_t* samples = out.mutable_data();
  try {
    py::gil_scoped_release release;
    vc5::decode_vc5(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), width, height, samples, threads);
  } catch (const vc5::Vc5Error& e) {
    throw FormatError(e.what());
  }
  return out;
}

}  // namespace

void add_vc5_calls(py::module_& m) {
  m.def("decode_vc5", &decode_vc5_call, py::arg("stream"), py::arg("width"), py::arg("height"),
        py::arg("threads") = 1);
}

}  // namespace dng
