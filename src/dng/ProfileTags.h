// The tags that say how to render a colour image from the raw one (camera
// profile, calibration, white balance, scale), kept as numbers by tag.
// Read only when asked for, and never fatal: a tag that cannot be read is
// left out, so a file that reads without them reads with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tiff/TiffReader.h"

namespace dng {

struct ProfileTags {
  std::map<uint16_t, std::vector<double>> numbers;
  std::map<uint16_t, std::string> text;  // the calibration signatures
};

ProfileTags read_profile_tags(const TiffReader& reader, const Ifd& ifd0, const Ifd& raw_ifd);

}  // namespace dng
