// Every image a DNG holds: IFD 0, then its SubIFDs depth first, each with
// its role (NewSubFileType, and which one the reader takes as the raw
// image) and the tags of its kind. Only directories are read, no pixel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tiff/TiffReader.h"

namespace dng {

enum class ImageKind {
  main,
  preview,
  alternative_preview,
  transparency_mask,
  preview_mask,
  depth_map,
  preview_depth_map,
  enhanced,
  semantic_mask,
  preview_semantic_mask,
  other
};
const char* kind_name(ImageKind kind);

// A tag's value as the listing gives it: text, numbers, or bytes.
using TagValue = std::variant<std::string, std::vector<double>, std::vector<uint8_t>>;

struct DirectoryImage {
  Ifd ifd;
  std::string where;  // "IFD0", "IFD0/SubIFD 1", "IFD0/SubIFD 1/SubIFD 0"
  ImageKind kind = ImageKind::other;
  bool has_type = false;
  uint32_t new_subfile_type = 0;
  uint32_t width = 0, height = 0;
  uint16_t samples_per_pixel = 1;
  std::vector<uint16_t> bits_per_sample;
  uint16_t sample_format = 1;
  uint32_t compression = 1;
  uint16_t photometric = 0;
  // Where the data of a one-chunk image lies (for its stream as stored);
  // 0, 0 when it has several chunks or none.
  uint64_t data_offset = 0, data_length = 0;
  // The kind's own tags, by the names the listing gives them.
  std::vector<std::pair<std::string, TagValue>> tags;
};

// At most this many directories, this deep; a directory met twice (a
// cycle, or an offset listed twice) is listed once. SubIFD offsets looked
// at, directory entries and tag value bytes are each bounded by the file's
// size; past that the walk stops (or the tag is left out).
constexpr size_t kMaxDirectoryImages = 256;
constexpr unsigned kMaxSubIfdDepth = 4;

// raw_ifd_offset: the directory the reader takes as the raw image ("main");
// 0 when there is none. A directory that cannot be read ends its branch.
std::vector<DirectoryImage> list_images(const TiffReader& reader, const Ifd& ifd0, uint64_t raw_ifd_offset);

}  // namespace dng
