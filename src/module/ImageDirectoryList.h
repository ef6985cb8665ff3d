// The file's images as Python dicts, for dng.images.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "dng/ImageDirectory.h"

namespace dng {

pybind11::list image_directory_list(const std::vector<DirectoryImage>& images);

}  // namespace dng
