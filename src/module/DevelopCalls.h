// The kernels dng.develop is built from, for the package: demosaic, an
// opcode list on the demosaiced image, and the colour rendering.
#pragma once

#include <pybind11/pybind11.h>

namespace dng {

void add_develop_calls(pybind11::module_& m);

}  // namespace dng
