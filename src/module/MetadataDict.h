// The dict that load_dng returns: the raw array and every metadata field.
#pragma once

#include <pybind11/pybind11.h>

#include "dng/DngImage.h"

namespace dng {

pybind11::dict build_metadata_dict(const DngImage& image);

}  // namespace dng
