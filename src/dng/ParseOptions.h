// What a parse accepts beyond the fixed contract, and where its samples go.
// The defaults are the fixed contract: raw image among the SubIFDs only,
// 16-bit strips or lossless JPEG, the camera fields only.
#pragma once

#include <cstdint>

#include "pixels/ExternalDecoder.h"
#include "pixels/SampleBuffer.h"

namespace dng {

struct ParseOptions {
  // Take IFD0 itself as the raw image when no SubIFD is one.
  bool raw_in_ifd0 = false;
  // Uncompressed samples of 8 to 16 bits, packed, in strips or tiles.
  bool packed_samples = false;
  // A compression-7 chunk without a lossless frame fails rather than
  // leaving its cell zero.
  bool require_lossless_frames = false;
  // Orientation, capture time, GPS and XMP besides the camera fields.
  bool capture_metadata = false;
  // Decodes the compressions the core has no codec for; none when null.
  const ExternalDecoder* external = nullptr;
  // Read and decode the samples; without them only the metadata is read.
  bool read_samples = true;
  // Threads that decode compressed chunks; 0 means one per core. Results
  // and errors are those of one thread.
  unsigned threads = 1;
  // Provides the memory of the samples; the buffer's own when null.
  const SampleAllocator* allocator = nullptr;
  // Deflate (8, 32946) for 8- and 16-bit integers and floats, and float
  // samples (SampleFormat 3) of 16, 24 and 32 bits uncompressed too.
  bool float_and_deflate = false;
  // GoPro's VC-5 wavelet tiles (compression 9) of Bayer images.
  bool vc5 = false;
  // Lossless JPEG restart intervals (DRI, RSTn) honoured; else a marker
  // ends a stream's data.
  bool restart_intervals = false;
  // Refusals say what this wider reader takes, rather than the fixed
  // contract's limits.
  bool describe_wide_limits = false;
  // Before any sample is allocated: SamplesPerPixel agrees with the count of
  // BitsPerSample and with what a codec delivers, and the image declares at
  // most kMaxSamplesPerFileByte samples per byte of the file, so a few
  // rewritten bytes cannot ask for gigabytes.
  bool checked_geometry = false;
  static constexpr uint64_t kMaxSamplesPerFileByte = 1024;
  // Offsets of type IFD (13) are four bytes each wherever they lie, as
  // TIFF defines them (tifffile writes SubIFDs so).
  bool ifd_type_sized = false;
  // List every image of the file (DngImage::directory) and read nothing else.
  bool list_images = false;
  // Read the image at this place of that list instead of the raw image:
  // its own tags describe it, and its samples are decoded as the raw
  // image's would be. -1: the raw image.
  int64_t image_index = -1;

  static ParseOptions wide() {
    ParseOptions o;
    o.raw_in_ifd0 = true;
    o.packed_samples = true;
    o.require_lossless_frames = true;
    o.capture_metadata = true;
    o.describe_wide_limits = true;
    o.float_and_deflate = true;
    o.restart_intervals = true;
    o.checked_geometry = true;
    o.vc5 = true;
    o.ifd_type_sized = true;
    return o;
  }
};

}  // namespace dng
