// dng._core's direct access to the VC-5 decoder, for tests and tools.
#pragma once

#include <pybind11/pybind11.h>

namespace dng {

void add_vc5_calls(pybind11::module_& m);

}  // namespace dng
