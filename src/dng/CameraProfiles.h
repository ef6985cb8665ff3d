// The camera profiles of ExtraCameraProfiles (50933): each a block ("IIRC"
// or "MMCR", then the offset of its directory) holding a profile directory
// whose offsets count from the block's start, in the block's byte order.
#pragma once

#include <string>
#include <vector>

#include "dng/ProfileTags.h"
#include "tiff/TiffReader.h"

namespace dng {

struct CameraProfile {
  std::string name;  // ProfileName (50936)
  ProfileTags tags;  // its matrices, tables and curves, read as IFD 0's are
};

// Of the tag's first kMaxProfiles offsets, in its order, each block once; a
// block that cannot be read is left out, never fatal, and reading stops once
// the profiles hold more values than the file has bytes.
constexpr size_t kMaxProfiles = 64;
std::vector<CameraProfile> read_extra_profiles(const TiffReader& reader, const Ifd& ifd0);

}  // namespace dng
