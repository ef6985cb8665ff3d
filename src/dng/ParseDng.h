// The one entry into the parser: a DNG's bytes in, a filled record out.
#pragma once

#include <string>

#include "dng/DngImage.h"
#include "dng/ParseOptions.h"
#include "io/ByteSource.h"

namespace dng {

DngImage parse_dng(const ByteSource& source, const ParseOptions& options = {});

// The file at path (OpenError when it cannot be opened as a regular file).
DngImage parse_dng_file(const std::string& path, const ParseOptions& options = {});

}  // namespace dng
