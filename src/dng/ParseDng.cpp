#include "dng/ParseDng.h"

#include "dng/MetadataExtraction.h"
#include "dng/RawIfdSelection.h"
#include "pixels/RawAssembly.h"
#include "tiff/TiffReader.h"

namespace dng {

DngImage parse_dng(const std::string& path, const SampleAllocator* allocator) {
  TiffReader reader(path);
  const Ifd ifd0 = reader.read_ifd(reader.read_tiff_header());
  const SubIfdList sub_ifds = read_sub_ifds(reader, ifd0);
  DngImage image;
  extract_ifd0_metadata(reader, ifd0, image);
  const Ifd& raw_ifd = select_raw_ifd(reader, sub_ifds);
  extract_raw_ifd_metadata(reader, raw_ifd, image);
  assemble_raw_samples(reader, raw_ifd, image, allocator);
  return image;
}

}  // namespace dng
