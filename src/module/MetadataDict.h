// The dict that load_dng returns: the raw array and every metadata field.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "dng/DngImage.h"
#include "module/Text.h"

namespace dng {

// raw: the array of the image's samples, stored first under "raw". text:
// how camera strings that are not UTF-8 are treated.
pybind11::dict build_metadata_dict(const DngImage& image, pybind11::object raw,
                                   TextPolicy text = TextPolicy::kStrict);

}  // namespace dng
