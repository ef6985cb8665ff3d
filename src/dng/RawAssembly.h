// Locates the raw image's strips or tiles, decodes them and fills `raw`.
#pragma once

#include "dng/DngImage.h"
#include "dng/ParseOptions.h"
#include "tiff/TiffReader.h"

namespace dng {

void assemble_raw_samples(const TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                          const ParseOptions& options);

}  // namespace dng
