// The dict that load_dng returns: the raw array and every metadata field.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "dng/DngImage.h"

namespace dng {

// raw: the array of the image's samples, stored first under "raw".
pybind11::dict build_metadata_dict(const DngImage& image, pybind11::object raw);

}  // namespace dng
