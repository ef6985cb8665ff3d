#include "dng/ParseDng.h"

#include "dng/MetadataExtraction.h"
#include "dng/RawAssembly.h"
#include "dng/RawIfdSelection.h"
#include "io/FileSource.h"
#include "tiff/TiffReader.h"

namespace dng {

DngImage parse_dng(const ByteSource& source, const ParseOptions& options) {
  TiffReader reader(source);
  const Ifd ifd0 = reader.read_ifd(reader.read_tiff_header());
  const SubIfdList sub_ifds = read_sub_ifds(reader, ifd0);
  DngImage image;
  image.file_size = reader.file_size();
  extract_ifd0_metadata(reader, ifd0, image);
  const RawIfdChoice raw = select_raw_ifd(reader, sub_ifds, options.raw_in_ifd0 ? &ifd0 : nullptr);
  image.raw_ifd_index = raw.index;
  extract_raw_ifd_metadata(reader, *raw.ifd, image);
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
