// Every tag of a file's directories as Python values, typed as tifffile
// types them (rationals as floats).
#pragma once

#include <pybind11/pybind11.h>

#include "io/ByteSource.h"

namespace dng {

// (directories, values): [(path, kind)] of every directory in file order,
// kind "tiff", "gps" or "interop"; and {tag: value} of directory `index`
// (None when index is -1 or past the last; with kEveryDirectory, a list of
// every directory's).
pybind11::tuple tag_walk(const ByteSource& source, int64_t index);

inline constexpr int64_t kEveryDirectory = -2;

}  // namespace dng
