/*
 * Fills image.raw from the strips or tiles that a directory lists. assemble_raw_samples picks the
 * path by compression code, and both paths read the offset and byte count arrays before size_raw
 * sets up the sample memory they write to. The uncompressed path lays strips end to end and then
 * fixes the byte order. The lossless JPEG path gives each chunk a cell of a grid and lets a
 * ChunkPlacer take the decoded frame, with one decoder, one input buffer and one budget serving
 * all chunks.
 */
#include "pixels/RawAssembly.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/Tags.h"
#include "pixels/ChunkPlacement.h"
#include "pixels/LjpegDecoder.h"
#include "tiff/Endian.h"

namespace dng {
namespace {

// Zero samples per pixel counts as one plane; otherwise the sample count would collapse to zero.
uint64_t planes_of(const DngImage& image) { return image.samples_per_pixel == 0 ? 1 : image.samples_per_pixel; }

void size_raw(DngImage& image, const SampleAllocator* allocator) {
  const uint64_t count = checked_sample_count(image.width, image.height, planes_of(image));
  if (allocator) {
    image.raw = (*allocator)(image.width, image.height, static_cast<uint16_t>(planes_of(image)), count);
    // Later writes in the JPEG path are laid out from the image's dimensions, not from raw.size(),
    // so a buffer of another size must be refused here.
    if (image.raw.size() != count) throw std::bad_alloc();
  } else {
    image.raw = SampleBuffer(count);
  }
}

void assemble_uncompressed(const TiffReader& reader, const Ifd& ifd, DngImage& image,
                           const SampleAllocator* allocator) {
  if (image.bits_per_sample != 16)
    throw std::runtime_error("Unsupported BitsPerSample for uncompressed: " +
                             std::to_string(image.bits_per_sample) + ". Only 16-bit is supported.");
  const IfdEntry* offsets_entry = find_entry(ifd, tags::kStripOffsets);
  const IfdEntry* counts_entry = find_entry(ifd, tags::kStripByteCounts);
  if (!offsets_entry || !counts_entry) throw std::runtime_error("Missing StripOffsets or StripByteCounts");
  const std::vector<uint32_t> offsets = reader.read_u32_array(*offsets_entry);
  const std::vector<uint32_t> counts = reader.read_u32_array(*counts_entry);
  size_raw(image, allocator);

  // Strips are read straight into the sample memory, still in the file's byte order.
  auto* bytes = reinterpret_cast<uint8_t*>(image.raw.data());
  const uint64_t total = image.raw.size_bytes();
  uint64_t p = 0;
  // An offset without a count, or the reverse, is ignored.
  const size_t strips = std::min(offsets.size(), counts.size());
  for (size_t i = 0; i < strips; ++i) {
    // Clamping keeps p at or below total, so total - p cannot wrap. With 100 bytes to fill and two
    // strips of 60, the second reads 40 and later ones read 0. If the strips fall short, the
    // remaining samples stay as the buffer came.
    const uint64_t len = std::min<uint64_t>(counts[i], total - p);
    reader.read_at(offsets[i], bytes + p, static_cast<size_t>(len));
    p += len;
  }
  // Swapping waits until every strip is in, so a strip of odd length that splits a sample between
  // two reads does no harm.
  if (reader.little_endian != host_is_little_endian()) {
    uint16_t* s = image.raw.data();
    for (size_t i = 0, n = image.raw.size(); i < n; ++i) s[i] = __builtin_bswap16(s[i]);
  }
}

// Cell height of the grid: RowsPerStrip stacks strips; else the tile length,
// or the whole image.
uint64_t cell_height(const TiffReader& reader, const Ifd& ifd, const DngImage& image, bool strips) {
  if (strips) {
    const IfdEntry* rps = find_entry(ifd, tags::kRowsPerStrip);
    // read_u32 throws on an empty tag, so the count is tested first. An empty or zero value then
    // falls back just as a missing tag does.
    if (rps && rps->count > 0) {
      const uint32_t rows = reader.read_u32(*rps);
      if (rows != 0) return rows;
    }
  }
  return image.tile_length != 0 ? image.tile_length : image.height;
}

void assemble_ljpeg(const TiffReader& reader, const Ifd& ifd, DngImage& image, const SampleAllocator* allocator) {
  const IfdEntry* offsets_entry = find_entry(ifd, tags::kTileOffsets);
  const IfdEntry* counts_entry = find_entry(ifd, tags::kTileByteCounts);
  bool strips = false;
  // If either tile array is missing, both come from the strip tags, so offsets and counts are
  // never mixed between the two layouts.
  if (!offsets_entry || !counts_entry) {
    offsets_entry = find_entry(ifd, tags::kStripOffsets);
    counts_entry = find_entry(ifd, tags::kStripByteCounts);
    strips = true;
    if (!offsets_entry || !counts_entry)
      throw std::runtime_error("Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts");
  }
  const std::vector<uint32_t> offsets = reader.read_u32_array(*offsets_entry);
  const std::vector<uint32_t> counts = reader.read_u32_array(*counts_entry);
  size_raw(image, allocator);

  const ImageGeometry geometry{image.raw.data(), image.width, image.height, planes_of(image)};
  const uint64_t tw = image.tile_width != 0 ? image.tile_width : image.width;
  const uint64_t tl = cell_height(reader, ifd, image, strips);
  // Rounded up so that a partial cell at the edge counts: width 1000 with cells of 256 gives (1000
  // + 255) / 256 = 4 columns. A zero side gives no cells and avoids the division.
  const uint64_t columns = tw == 0 ? 0 : (image.width + tw - 1) / tw;
  const uint64_t rows = tl == 0 ? 0 : (image.height + tl - 1) / tl;
  // A cell counts no wider or taller than the image plus a margin, so huge
  // tiles over a small image buy no extra work.
  const uint64_t cell_w = std::min<uint64_t>(tw, uint64_t{image.width} + 256);
  const uint64_t cell_h = std::min<uint64_t>(tl, uint64_t{image.height} + 256);
  // The budget covers the whole grid, edge cells at full size. The two sides are multiplied in 128
  // bits because their product can exceed 64.
  DecodeBudget budget(reader.file_size(),
                      static_cast<unsigned __int128>(columns * cell_w) * (rows * cell_h) * geometry.planes,
                      image.width, image.height);

  LjpegDecoder decoder;
  std::unique_ptr<uint8_t[]> buffer;
  size_t capacity = 0;
  const size_t chunks = std::min(offsets.size(), counts.size());
  for (size_t i = 0; i < chunks; ++i) {
    const uint32_t len = counts[i];
    // The range is checked before the buffer is grown to len.
    reader.check_range(offsets[i], len);
    budget.spend(len);
    if (len + LjpegDecoder::kPadding > capacity) {
      capacity = len + LjpegDecoder::kPadding;
      // The old block is freed before the new one is allocated, so the two are never held
      // together. Its contents are not needed, as each chunk is read afresh.
      buffer.reset();
      buffer.reset(new uint8_t[capacity]);
    }
    reader.read_at(offsets[i], buffer.get(), len);

    Cell cell{0, image.height, tw, tl};  // without columns nothing is placed
    if (columns != 0) {
      // Chunks run left to right, then down. With 4 columns of 256 x 256 cells, chunk 6 is column
      // 2 of row 1, so x0 = 512 and y0 = 256. Chunks beyond the last row start at image.height,
      // below the image, but are still decoded.
      cell.x0 = (i % columns) * tw;
      const unsigned __int128 y0 = static_cast<unsigned __int128>(i / columns) * tl;
      cell.y0 = y0 < image.height ? static_cast<uint64_t>(y0) : image.height;
    }
    ChunkPlacer placer(geometry, cell, budget);
    decoder.decode_in_place(buffer.get(), len, placer);
  }
}

}  // namespace

void assemble_raw_samples(const TiffReader& reader, const Ifd& ifd, DngImage& image,
                          const SampleAllocator* allocator) {
  // Code 1 needs the strip tags, while code 7 takes tiles or strips.
  switch (image.compression) {
    case 1:
      assemble_uncompressed(reader, ifd, image, allocator);
      return;
    case 7:
      assemble_ljpeg(reader, ifd, image, allocator);
      return;
    default:
      throw std::runtime_error("Unsupported compression: " + std::to_string(image.compression) +
                               ". Only uncompressed (1) and LJPEG (7) are supported.");
  }
}

}  // namespace dng
