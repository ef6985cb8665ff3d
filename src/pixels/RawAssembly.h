// Locates the raw image's strips or tiles, decodes them and fills `raw`.
#pragma once

#include "dng/DngImage.h"
#include "tiff/TiffReader.h"

namespace dng {

// allocator, when given, provides the memory of `raw`.
void assemble_raw_samples(const TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                          const SampleAllocator* allocator = nullptr);

}  // namespace dng
