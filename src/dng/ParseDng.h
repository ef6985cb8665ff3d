// The one entry into the parser: a DNG file path in, a filled record out.
#pragma once

#include <string>

#include "dng/DngImage.h"

namespace dng {

// allocator, when given, provides the memory of the samples.
DngImage parse_dng(const std::string& path, const SampleAllocator* allocator = nullptr);

}  // namespace dng
