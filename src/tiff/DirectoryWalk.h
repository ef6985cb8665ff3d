// Every directory of a TIFF file, found by following IFD 0's chain and the
// pointers to SubIFDs, Exif, GPS and Interoperability directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/Ifd.h"
#include "tiff/TiffReader.h"

namespace dng {

enum class DirectoryKind { kTiff, kGps, kInterop };  // which names its tag numbers have

struct WalkedDirectory {
  std::string path;  // "IFD0", "IFD0/SubIFD 1", "IFD0/Exif", "IFD0/Exif/Interop", "IFD1", ...
  DirectoryKind kind = DirectoryKind::kTiff;
  Ifd ifd;
};

// In file order: IFD 0, the directories it points to depth first, then IFD 1.
// Bounded by the file: at most kMaxWalkedDirectories, each read once, and no
// more entries in all than the file has room for at 12 bytes each. A first
// directory that cannot be read throws; a damaged pointer elsewhere ends
// that branch, the rest stands.
std::vector<WalkedDirectory> walk_directories(const TiffReader& reader, uint32_t first_offset);

inline constexpr size_t kMaxWalkedDirectories = 4096;

}  // namespace dng
