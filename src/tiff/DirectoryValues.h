// The value bytes of every tag of walked directories, read with one budget.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/DirectoryWalk.h"

namespace dng {

struct TagBytes {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;  // count values as stored, in the file's byte order
};

// Bytes of one value of the type, IFD (13) counted as LONG; 0 for unknown types.
unsigned tag_value_size(uint16_t type);

// Every tag of the directory in file order: the first of a repeated tag, no
// tag of an unknown type, none whose values lie outside the file (a
// truncated file). left: the bytes the values may still take, counted down
// across calls; more throws FormatError naming the tag.
std::vector<TagBytes> directory_tag_bytes(const TiffReader& reader, const WalkedDirectory& d, uint64_t& left);

// The budget for the values of all of dirs: the file's size and the entries'
// own fields. Honest files never hold overlapping values, so directories
// pointing at one large block cannot multiply the work.
uint64_t tag_bytes_budget(const TiffReader& reader, const std::vector<WalkedDirectory>& dirs);

}  // namespace dng
