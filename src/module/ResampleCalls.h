// Area resampling for the package: a small picture from a demosaiced image,
// or straight from a Bayer mosaic's 2x2 cells.
#pragma once

#include <pybind11/pybind11.h>

namespace dng {

void add_resample_calls(pybind11::module_& m);

}  // namespace dng
