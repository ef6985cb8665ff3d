/*
 * Lists the images of a DNG by walking its directory tree. list_images starts a Walk at IFD 0;
 * children then reads each SubIFD, hands it to describe and descends into it before going on to
 * the next sibling. describe settles the format fields first and the kind after them, because the
 * kind decides which table of wanted tags TagList reads. One budget and one set of seen offsets
 * serve the whole walk, so overlapping directories draw on the same limits.
 */
#include <cstring>
#include "dng/ImageDirectory.h"

#include <algorithm>
#include <unordered_set>

#include "dng/Tags.h"
#include "io/Endian.h"
#include "io/Errors.h"

namespace dng {
namespace {

constexpr uint16_t kPreviewApplicationName = 50966, kPreviewApplicationVersion = 50967,
                   kPreviewSettingsName = 50968, kPreviewSettingsDigest = 50969, kPreviewColorSpace = 50970,
                   kPreviewDateTime = 50971, kRawToPreviewGain = 51112, kCacheVersion = 51114,
                   kDepthFormat = 51177, kDepthNear = 51178, kDepthFar = 51179, kDepthUnits = 51180,
                   kDepthMeasureType = 51181, kEnhanceParams = 51182, kSemanticName = 52526,
                   kSemanticInstanceId = 52528, kMaskSubArea = 52536, kDefaultScale = 50718,
                   kBestQualityScale = 50780, kBaselineSharpness = 50732, kNoiseReductionApplied = 50935,
                   kJxlDistance = 52553, kJxlEffort = 52554, kJxlDecodeSpeed = 52555;

// The value is matched whole, not bit by bit: 5 is a kind of its own, and a combination without a
// case, such as 3, gives other. So does 0, which describe also passes for a directory without the
// tag.
ImageKind kind_of(uint32_t type) {
  switch (type) {
    case 1: return ImageKind::preview;
    case 0x10001: return ImageKind::alternative_preview;
    case 4: return ImageKind::transparency_mask;
    case 5: return ImageKind::preview_mask;
    case 8: return ImageKind::depth_map;
    case 9: return ImageKind::preview_depth_map;
    case 16: return ImageKind::enhanced;
    case 0x10004: return ImageKind::semantic_mask;
    case 0x10005: return ImageKind::preview_semantic_mask;
    default: return ImageKind::other;
  }
}

// Numbers of any numeric type; rationals as their quotient.
std::vector<double> numbers(const TiffReader& r, const IfdEntry& e) {
  switch (e.type) {
    // Type 6 is signed, so its bytes go through int8_t: 0xFF is -1 there but 255 in types 1 and 7.
    case 1: case 6: case 7: {
      std::vector<double> out;
      for (uint8_t b : r.read_bytes(e)) out.push_back(e.type == 6 ? static_cast<int8_t>(b) : b);
      return out;
    }
    case 3: case 8: {
      std::vector<double> out;
      for (uint16_t v : r.read_u16_array(e)) out.push_back(e.type == 8 ? static_cast<int16_t>(v) : v);
      return out;
    }
    case 4: case 9: case 13: {
      std::vector<double> out;
      for (uint32_t v : r.read_u32_array(e)) out.push_back(e.type == 9 ? static_cast<int32_t>(v) : v);
      return out;
    }
    // More than 64 pairs give an empty list, not an error, so TagList still lists the tag, with no
    // numbers in it.
    case 5: case 10: {
      // As quotients: 1/0 is infinity (DepthFar), 0/0 unknown.
      if (e.count > 64) return {};
      std::vector<uint8_t> b(8 * size_t{e.count});
      r.read_at(value_position(e), b.data(), b.size());
      std::vector<double> out;
      for (size_t i = 0; i < e.count; ++i) {
        const uint32_t n = load_u32(&b[8 * i], r.little_endian), d = load_u32(&b[8 * i + 4], r.little_endian);
        // The numerator becomes a double before the division, so a zero divisor follows
        // floating-point rules instead of trapping. For type 10, 0xFFFFFFFD over 2 is -3 / 2 =
        // -1.5.
        out.push_back(e.type == 10 ? static_cast<double>(static_cast<int32_t>(n)) / static_cast<int32_t>(d)
                                   : static_cast<double>(n) / d);
      }
      return out;
    }
    case 11: {
      // FLOAT (JXLDistance): four bytes each, not a double's eight.
      IfdEntry as_long = e;
      // Only the copy is relabelled as LONG, so read_u32_array hands over the raw 32-bit patterns;
      // memcpy then turns each back into a float, 0x3F800000 becoming 1.0.
      as_long.type = 4;
      std::vector<double> out;
      for (uint32_t bits : r.read_u32_array(as_long)) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        out.push_back(f);
      }
      return out;
    }
    default: return r.read_double_array(e);
  }
}

// How a tag's value is listed.
enum class As { text, number, bytes };
struct Wanted {
  uint16_t tag;
  const char* name;
  As as;
};

constexpr Wanted kPreviewTags[] = {
    {kPreviewApplicationName, "preview_application_name", As::text},
    {kPreviewApplicationVersion, "preview_application_version", As::text},
    {kPreviewSettingsName, "preview_settings_name", As::text},
    {kPreviewSettingsDigest, "preview_settings_digest", As::bytes},
    {kPreviewColorSpace, "preview_color_space", As::number},
    {kPreviewDateTime, "preview_date_time", As::text},
    {kRawToPreviewGain, "raw_to_preview_gain", As::number},
    {kCacheVersion, "cache_version", As::number},
    {tags::kOrientation, "orientation", As::number},
};
constexpr Wanted kMaskTags[] = {
    {kSemanticName, "semantic_name", As::text},
    {kSemanticInstanceId, "semantic_instance_id", As::text},
    {kMaskSubArea, "mask_sub_area", As::number},
    {tags::kXmp, "xmp", As::bytes},
};
constexpr Wanted kDepthTags[] = {
    {kDepthFormat, "depth_format", As::number},     {kDepthNear, "depth_near", As::number},
    {kDepthFar, "depth_far", As::number},           {kDepthUnits, "depth_units", As::number},
    {kDepthMeasureType, "depth_measure_type", As::number},
};
constexpr Wanted kEnhancedTags[] = {
    {kEnhanceParams, "enhance_params", As::text},
    {tags::kBlackLevel, "black_level", As::number},
    {kDefaultScale, "default_scale", As::number},
    {kBestQualityScale, "best_quality_scale", As::number},
    {tags::kDefaultCropOrigin, "default_crop_origin", As::number},
    {tags::kDefaultCropSize, "default_crop_size", As::number},
    {kBaselineSharpness, "baseline_sharpness", As::number},
    {tags::kNoiseProfile, "noise_profile", As::number},
    {kNoiseReductionApplied, "noise_reduction_applied", As::number},
};
constexpr Wanted kJxlTags[] = {
    {kJxlDistance, "jxl_distance", As::number},
    {kJxlEffort, "jxl_effort", As::number},
    {kJxlDecodeSpeed, "jxl_decode_speed", As::number},
};

// What one listing may read beyond IFD 0, each bounded by the file's size
// however its directories and values overlap: SubIFD offsets looked at,
// directory entries, and bytes of tag values.
struct ListingBudget {
  // An offset takes 4 bytes and a directory entry 12, so a 12000-byte file allows 3000 + 256
  // offsets, 1000 entries and 12000 value bytes.
  uint64_t offsets, entries, value_bytes;
  explicit ListingBudget(uint64_t file_size)
      : offsets(file_size / 4 + kMaxDirectoryImages), entries(file_size / 12), value_bytes(file_size) {}
  // Comparing before subtracting keeps the unsigned count from wrapping. A refusal takes nothing:
  // with 10 left, 12 is refused and a later 8 still fits.
  static bool spend(uint64_t& left, uint64_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  }
};

// The wanted tags of one directory into an image's list; a damaged value,
// or one past the listing's budget, leaves its tag out, the image is still
// listed.
class TagList {
 public:
  TagList(const TiffReader& r, const Ifd& ifd, DirectoryImage& image, ListingBudget& budget)
      : r_(r), ifd_(ifd), image_(image), budget_(budget) {}

  template <size_t N>
  void read(const Wanted (&wanted)[N]) {
    for (const Wanted& w : wanted) {
      const IfdEntry* e = find_entry(ifd_, w.tag);
      if (!e) continue;
      // Three rationals cost 3 * 8 = 24 bytes, and the minimum of 1 keeps a type of size 0 from
      // being free. The charge is made before the read and is not given back if the read throws.
      const uint64_t size = uint64_t{e->count} * std::max(1u, tiff_type_size(e->type));
      if (!ListingBudget::spend(budget_.value_bytes, size)) continue;
      try {
        switch (w.as) {
          case As::text: image_.tags.emplace_back(w.name, r_.read_string(*e)); break;
          case As::number: image_.tags.emplace_back(w.name, numbers(r_, *e)); break;
          case As::bytes: image_.tags.emplace_back(w.name, r_.read_bytes(*e)); break;
        }
      } catch (const ParseError&) {
      }
    }
  }

 private:
  const TiffReader& r_;
  const Ifd& ifd_;
  DirectoryImage& image_;
  ListingBudget& budget_;
};

// A missing tag, an empty one and one that throws ParseError all give the fallback, so describe
// can fill its fields without failing the listing.
uint32_t first_u32(const TiffReader& r, const Ifd& ifd, uint16_t tag, uint32_t fallback) {
  const IfdEntry* e = find_entry(ifd, tag);
  if (!e || e->count == 0) return fallback;
  try {
    return e->type == 3 ? r.read_u16(*e) : r.read_u32(*e);
  } catch (const ParseError&) {
    return fallback;
  }
}

DirectoryImage describe(const TiffReader& r, const Ifd& ifd0, const Ifd& ifd, std::string where, uint64_t raw,
                        ListingBudget& budget) {
  DirectoryImage image;
  image.ifd = ifd;
  image.where = std::move(where);
  image.has_type = find_entry(ifd, tags::kNewSubfileType) != nullptr;
  image.new_subfile_type = first_u32(r, ifd, tags::kNewSubfileType, 0);
  image.width = first_u32(r, ifd, tags::kImageWidth, 0);
  image.height = first_u32(r, ifd, tags::kImageLength, 0);
  image.samples_per_pixel = static_cast<uint16_t>(first_u32(r, ifd, tags::kSamplesPerPixel, 1));
  image.sample_format = static_cast<uint16_t>(first_u32(r, ifd, tags::kSampleFormat, 1));
  image.compression = first_u32(r, ifd, tags::kCompression, 1);
  image.photometric = static_cast<uint16_t>(first_u32(r, ifd, tags::kPhotometricInterpretation, 0));
  if (const IfdEntry* e = find_entry(ifd, tags::kBitsPerSample)) {
    try {
      // A count above 16 is not read; the list then stays empty and gets the single 1 below,
      // TIFF's default.
      if (e->count <= 16) image.bits_per_sample = r.read_u16_array(*e);
    } catch (const ParseError&) {
    }
  }
  if (image.bits_per_sample.empty()) image.bits_per_sample = {1};
  // The raw directory is main whatever its type says; the raw != 0 test keeps an offset of 0,
  // meaning no raw image, from matching. The IFD 0 rule below compares addresses, so it works only
  // when the caller passes the same object as ifd and ifd0.
  image.kind = raw != 0 && ifd.ifd_offset == raw ? ImageKind::main : kind_of(image.new_subfile_type);
  // IFD 0 without a type that is a picture, not the raw image, is a preview.
  if (!image.has_type && &ifd == &ifd0 && image.kind == ImageKind::other &&
      (image.photometric == 1 || image.photometric == 2 || image.photometric == 6))
    image.kind = ImageKind::preview;
  const IfdEntry* offsets = find_entry(ifd, tags::kStripOffsets);
  const IfdEntry* counts = find_entry(ifd, tags::kStripByteCounts);
  // Offsets and counts are taken as a pair, from strips or from tiles, never one from each.
  if (!offsets || !counts) offsets = find_entry(ifd, tags::kTileOffsets), counts = find_entry(ifd, tags::kTileByteCounts);
  if (offsets && counts && offsets->count == 1 && counts->count == 1) {
    try {
      image.data_offset = r.read_u32(*offsets);
      image.data_length = r.read_u32(*counts);
      r.check_range(image.data_offset, image.data_length);
    } catch (const ParseError&) {
      // Both are cleared, since the offset may already be set when reading the length or the range
      // check throws.
      image.data_offset = image.data_length = 0;
    }
  }

  TagList t(r, ifd, image, budget);
  switch (image.kind) {
    case ImageKind::preview:
    case ImageKind::alternative_preview:
      t.read(kPreviewTags);
      break;
    case ImageKind::semantic_mask:
    case ImageKind::preview_semantic_mask:
      t.read(kMaskTags);
      break;
    case ImageKind::depth_map:
    case ImageKind::preview_depth_map:
      TagList(r, ifd0, image, budget).read(kDepthTags);  // the depth tags sit in IFD 0
      break;
    case ImageKind::enhanced:
      t.read(kEnhancedTags);
      break;
    default:
      break;
  }
  if (image.compression == 52546) t.read(kJxlTags);
  return image;
}

// State shared by the whole recursion. list_images fills it by position, so a new or moved field
// must be matched there; the reader and ifd0 are references and must outlive the walk.
struct Walk {
  const TiffReader& r;
  const Ifd& ifd0;
  uint64_t raw;
  ListingBudget budget;
  std::vector<DirectoryImage> out;
  std::unordered_set<uint64_t> seen;

  void children(const Ifd& ifd, const std::string& where, unsigned depth) {
    const IfdEntry* e = find_entry(ifd, tags::kSubIfds);
    // The depth test comes before the spending, so a list that lies too deep costs nothing. Depth
    // is 0 for IFD 0, so directories four levels down are listed but their own SubIFDs are not.
    if (!e || depth >= kMaxSubIfdDepth || !ListingBudget::spend(budget.offsets, e->count)) return;
    std::vector<uint32_t> offsets;
    try {
      offsets = r.read_u32_array(with_ifd_type_sized(*e));
    } catch (const ParseError&) {
      return;
    }
    for (size_t i = 0; i < offsets.size() && out.size() < kMaxDirectoryImages; ++i) {
      // An offset is marked before it is read, so an unreadable directory is not tried again and a
      // cycle ends here. i still counts skipped offsets: for A, A, B the names are SubIFD 0 and
      // SubIFD 2.
      if (!seen.insert(offsets[i]).second) continue;
      Ifd child;
      try {
        child = r.read_ifd(offsets[i]);
      } catch (const ParseError&) {
        continue;  // a directory that cannot be read is not listed
      }
      // Overlapping directories could multiply one big directory's entries.
      if (!ListingBudget::spend(budget.entries, child.entries.size())) return;
      std::string name = where + "/SubIFD " + std::to_string(i);
      out.push_back(describe(r, ifd0, child, name, raw, budget));
      // child and name are locals, not references into out, because deeper calls append to out and
      // may move its elements.
      children(child, name, depth + 1);
    }
  }
};

}  // namespace

// The switch has no default, so compilers can warn when a new kind has no name; the return after
// it serves values outside the enum.
const char* kind_name(ImageKind kind) {
  switch (kind) {
    case ImageKind::main: return "main";
    case ImageKind::preview: return "preview";
    case ImageKind::alternative_preview: return "alternative_preview";
    case ImageKind::transparency_mask: return "transparency_mask";
    case ImageKind::preview_mask: return "preview_mask";
    case ImageKind::depth_map: return "depth_map";
    case ImageKind::preview_depth_map: return "preview_depth_map";
    case ImageKind::enhanced: return "enhanced";
    case ImageKind::semantic_mask: return "semantic_mask";
    case ImageKind::preview_semantic_mask: return "preview_semantic_mask";
    case ImageKind::other: return "other";
  }
  return "other";
}

std::vector<DirectoryImage> list_images(const TiffReader& reader, const Ifd& ifd0, uint64_t raw_ifd_offset) {
  Walk walk{reader, ifd0, raw_ifd_offset, ListingBudget(reader.file_size()), {}, {}};
  // Marked as seen first, so a SubIFD offset that points back to IFD 0 is skipped.
  walk.seen.insert(ifd0.ifd_offset);
  walk.out.push_back(describe(reader, ifd0, ifd0, "IFD0", raw_ifd_offset, walk.budget));
  walk.children(ifd0, "IFD0", 0);
  return walk.out;
}

}  // namespace dng
