// The one entry into the parser: a DNG file path in, a filled record out.
#pragma once

#include <string>

#include "dng/DngImage.h"

namespace dng {

DngImage parse_dng(const std::string& path);

}  // namespace dng
