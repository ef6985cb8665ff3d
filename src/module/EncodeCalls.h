// The encoders for the package: samples in, a coded stream out.
#pragma once

#include <pybind11/pybind11.h>

namespace dng {

void add_encode_calls(pybind11::module_& m);

}  // namespace dng
