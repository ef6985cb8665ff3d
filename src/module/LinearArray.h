// The linear raw image as a NumPy array: parsed and linearized without the
// interpreter lock, written straight into the array Python receives.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "dng/DngImage.h"
#include "dng/ParseOptions.h"
#include "linear/Stage2.h"

namespace dng {

// parse reads the file with the options given (samples in memory of its own).
// out: None, or an array of the result's shape and dtype (float32 or uint16)
// to write into, checked by the caller for type and layout.
pybind11::object linear_array(const std::function<DngImage(const ParseOptions&)>& parse, ParseOptions options,
                              const LinearOptions& linear, const pybind11::object& out);

}  // namespace dng
