// A DNG's bytes laid out from its directories and data blocks, in the order
// and alignment the reference writer uses: the header, IFD 0 at offset 8
// followed by its values, every other directory followed by its own, then
// the data blocks; every directory, value and block at an even offset, tags
// in ascending order, directories chained only where asked.
#pragma once

#include <cstdint>
#include <vector>

namespace dng::writer {

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;   // a TIFF type: 1 BYTE ... 12 DOUBLE
  uint32_t count = 0;
  std::vector<uint8_t> value;  // count values in the file's byte order
  // An entry whose LONG values are the offsets of other directories
  // (SubIFDs, the Exif or GPS pointer) or of data blocks (strip or tile
  // offsets): indices into the layout's directories or blocks. `value` and
  // `count` are then filled in by the layout.
  enum class Points : uint8_t { kNothing, kDirectories, kBlocks } points = Points::kNothing;
  std::vector<uint32_t> targets;
};

struct Directory {
  std::vector<Entry> entries;  // in ascending tag order
  int64_t next = -1;           // the chained directory's index (a copied file's IFD 1), or none
};

struct Layout {
  bool little_endian = true;
  std::vector<Directory> directories;  // [0]: IFD 0
  std::vector<uint64_t> block_sizes;   // the data blocks, in file order
};

// The file's bytes up to its first data block: the header, then every
// directory with its values. The blocks follow in order, each one of odd
// length with one zero byte after it; a writer streams them behind this.
// Throws std::invalid_argument for tags out of order or repeated, a value
// whose size is not its count's, a target that does not exist, or a file
// past 4 GiB (no BigTIFF).
std::vector<uint8_t> lay_out_head(const Layout& layout);

}  // namespace dng::writer
