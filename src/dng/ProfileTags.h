// The tags that say how to render a colour image from the raw one (camera
// profile, calibration, white balance, scale), kept as numbers by tag.
// Read only when asked for, and never fatal: a tag that cannot be read is
// left out, so a file that reads without them reads with them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dng/GainTableMap.h"
#include "dng/IlluminantData.h"
#include "dng/RgbTables.h"
#include "tiff/TiffReader.h"

namespace dng {

struct ProfileTags {
  std::map<uint16_t, std::vector<double>> numbers;
  std::map<uint16_t, std::string> text;  // the calibration signatures
  // ProfileGainTableMap: 52544 of IFD 0 (version 2), else 52525 of the raw
  // image's directory (version 1); with the tag it came from.
  std::optional<GainTableMap> gain_table_map;
  uint16_t gain_table_map_tag = 0;
  // IlluminantData1-3 by tag (52533-52535), those the reference would use.
  std::map<uint16_t, IlluminantData> illuminant_data;
  // RGBTables of IFD 0 (52543, else the draft 52539).
  std::optional<RgbTables> rgb_tables;
  // ProfileDynamicRange (52551) of version 1: 0 standard, else high dynamic
  // range; and its hint of the largest output value.
  std::optional<uint16_t> dynamic_range;
  float hint_max_output = 0;
};

ProfileTags read_profile_tags(const TiffReader& reader, const Ifd& ifd0, const Ifd& raw_ifd);

}  // namespace dng
