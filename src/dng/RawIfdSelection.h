// Finding the raw image among the directories that IFD0's SubIFDs lists.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/TiffReader.h"

namespace dng {

// The listed directories in list order. A directory listed several times is
// read once and referred to from each place, so memory stays bounded by the
// file however often an offset repeats.
struct SubIfdList {
  std::vector<Ifd> distinct;     // in order of first appearance
  std::vector<uint32_t> order;   // index into `distinct` for each listed offset
};

// ifd_type_sized: SubIFDs of type IFD (13) are four-byte offsets wherever
// they lie (else read as the fixed contract reads them).
SubIfdList read_sub_ifds(const TiffReader& reader, const Ifd& ifd0, bool ifd_type_sized = false);

struct RawIfdChoice {
  const Ifd* ifd;
  int64_t index;  // place in the SubIFDs list, or -1 for IFD0
};

// The CFA or LinearRaw directory: the first full-resolution candidate among
// the SubIFDs, else the first candidate at all, else ifd0 (when given) if it
// is a full-resolution CFA or LinearRaw image; throws when there is none.
RawIfdChoice select_raw_ifd(const TiffReader& reader, const SubIfdList& sub_ifds, const Ifd* ifd0 = nullptr);

}  // namespace dng
