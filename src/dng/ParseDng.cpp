/*
 * Turns a DNG's bytes into a filled record. IFD0 and its SubIFDs are read first, then the camera
 * fields; after that one directory supplies geometry, levels and samples, either the selected raw
 * image or the listed image the options name. A directory's tags must be in the record before its
 * samples are assembled, because assembly takes size, sample format and compression from there.
 */
#include "dng/ParseDng.h"

#include <string>
#include <utility>
#include <vector>

#include "dng/ImageDirectory.h"
#include "dng/MetadataExtraction.h"
#include "dng/RawAssembly.h"
#include "dng/RawIfdSelection.h"
#include "io/Errors.h"
#include "io/FileSource.h"
#include "tiff/TiffReader.h"

namespace dng {
namespace {

// The file's images listed, or one of them read in place of the raw image.
void read_directory_image(const TiffReader& reader, const Ifd& ifd0, const SubIfdList& sub_ifds, DngImage& image,
                          const ParseOptions& options) {
  // Stays 0 when no raw image is found, and the listing goes ahead with that.
  uint64_t raw_offset = 0;
  try {
    raw_offset = select_raw_ifd(reader, sub_ifds, options.raw_in_ifd0 ? &ifd0 : nullptr).ifd->ifd_offset;
  } catch (const ParseError&) {
    // no raw image: the others are still listed
  }
  std::vector<DirectoryImage> images = list_images(reader, ifd0, raw_offset);
  if (options.list_images) {
    image.directory = std::move(images);
    return;
  }
  // The index cannot be negative here: a listing has already returned, and the caller comes this
  // way otherwise only for an index of 0 or more. With 3 images, 2 is the last one accepted.
  if (static_cast<uint64_t>(options.image_index) >= images.size())
    throw FormatError("no image " + std::to_string(options.image_index) + ": the file holds " +
                      std::to_string(images.size()));
  const Ifd& chosen = images[static_cast<size_t>(options.image_index)].ifd;
  extract_raw_ifd_metadata(reader, chosen, image);
  extract_level_details(reader, chosen, image);
  if (options.read_samples) assemble_raw_samples(reader, chosen, image, options);
}

}  // namespace

DngImage parse_dng(const ByteSource& source, const ParseOptions& options) {
  TiffReader reader(source);
  const Ifd ifd0 = reader.read_ifd(reader.read_tiff_header());
  const SubIfdList sub_ifds = read_sub_ifds(reader, ifd0, options.ifd_type_sized);
  DngImage image;
  image.file_size = reader.file_size();
  extract_ifd0_metadata(reader, ifd0, image);
  if (options.list_images || options.image_index >= 0) {
    read_directory_image(reader, ifd0, sub_ifds, image, options);
    return image;
  }
  const RawIfdChoice raw = select_raw_ifd(reader, sub_ifds, options.raw_in_ifd0 ? &ifd0 : nullptr);
  image.raw_ifd_index = raw.index;
  extract_raw_ifd_metadata(reader, *raw.ifd, image);
  // Needed for float_and_deflate even without capture metadata: it fills in SampleFormat, by which
  // the assembly tells floats from integers.
  if (options.capture_metadata || options.float_and_deflate) extract_level_details(reader, *raw.ifd, image);
  if (options.read_samples) assemble_raw_samples(reader, *raw.ifd, image, options);
  if (options.capture_metadata) {
    image.capture = read_capture_metadata(reader, ifd0);
    image.profile = read_profile_tags(reader, ifd0, *raw.ifd);
    image.extra_profiles = read_extra_profiles(reader, ifd0);
  }
  return image;
}

DngImage parse_dng_file(const std::string& path, const ParseOptions& options) {
  const FileSource file(path);
  return parse_dng(file, options);
}

}  // namespace dng
