// Maps TIFF, Exif and DNG tags onto the record's fields.
#pragma once

#include "dng/DngImage.h"
#include "tiff/TiffReader.h"

namespace dng {

// Camera-wide tags of IFD0 and the exposure tags of its Exif directory.
void extract_ifd0_metadata(const TiffReader& reader, const Ifd& ifd0, DngImage& image);

// Geometry, sample format, CFA description, levels, crop and opcode lists of
// the chosen raw image directory.
void extract_raw_ifd_metadata(const TiffReader& reader, const Ifd& raw_ifd, DngImage& image);

// SampleFormat, BlackLevelDeltaH/V and MaskedAreas of the raw image directory; a tag that
// cannot be read is left empty.
void extract_level_details(const TiffReader& reader, const Ifd& raw_ifd, DngImage& image);

}  // namespace dng
