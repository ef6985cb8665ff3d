/*
 * Fills the record's sample buffer from the strips or tiles of one image directory. The sample
 * format and compression choose a path: plain words, packed samples, lossless JPEG, byte chunks,
 * VC-5 or the caller's own decoder. Each path reads its chunk table, allocates the buffer and then
 * decodes into it, so the directory's tags must already be in the record. Interleaved rows and
 * columns are put back in order last, over the finished image.
 */
#include "dng/RawAssembly.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dng/ByteChunks.h"
#include "dng/ChunkPlan.h"
#include "dng/Compression.h"
#include "dng/ExternalChunks.h"
#include "dng/LjpegChunks.h"
#include "dng/PackedChunks.h"
#include "dng/ParallelDecode.h"
#include "dng/Tags.h"
#include "io/Endian.h"
#include "io/Errors.h"
#include "pixels/Deinterleave.h"
#include "pixels/JxlHeader.h"
#include "vc5/Vc5Decoder.h"
#include "vc5/Vc5Error.h"

namespace dng {
namespace {

// Allocates the samples for the record's present size. Whether they are floats must be settled
// before the call, since it doubles the count: 100x50 pixels of 3 float planes take 100 * 50 * 6 =
// 30000 units.
void size_raw(DngImage& image, const SampleAllocator* allocator) {
  // A float takes two 16-bit units.
  const uint64_t count = checked_sample_count(image.width, image.height, image.planes() * (image.float_samples ? 2 : 1));
  // The caller's allocator is given the true number of planes along with the count already doubled
  // for floats. It has to return exactly that many units, because the decoders write by the
  // image's geometry; any other size counts as a failed allocation.
  if (allocator) {
    const SampleKind kind = image.float_samples ? SampleKind::kFloat32 : SampleKind::kUint16;
    image.raw = (*allocator)(image.width, image.height, static_cast<uint16_t>(image.planes()), count, kind);
    if (image.raw.size() != count) throw std::bad_alloc();
  } else {
    image.raw = SampleBuffer(count);
  }
}

// What the options ask of a frame from an outside codec: as many components
// as the image has planes, or (0) anything the placement can take.
uint64_t codec_components(const DngImage& image, const ParseOptions& options) {
  return options.checked_geometry ? image.planes() : 0;
}

// SamplesPerPixel as BitsPerSample counts it (one value stands for all, as
// TIFF readers take it), and no more samples than the file could describe.
void check_geometry(const TiffReader& reader, const Ifd& ifd, const DngImage& image) {
  // With 3 planes a count of 1 or 3 passes and 2 is refused; a directory without the tag passes
  // too.
  const IfdEntry* bits = find_entry(ifd, tags::kBitsPerSample);
  if (bits && bits->count != 1 && bits->count != image.planes())
    throw FormatError("SamplesPerPixel " + std::to_string(image.samples_per_pixel) + " does not match the " +
                      std::to_string(bits->count) + " values of BitsPerSample");
  // Multiplied in 128 bits, since a product that wrapped in 64 could come out small and pass. At
  // 1024 samples a byte, a file of 1000 bytes may declare up to 1024000 samples: 1000x1000 of one
  // plane passes, 1000x1025 does not.
  const unsigned __int128 samples =
      static_cast<unsigned __int128>(image.width) * image.height * image.planes();
  const uint64_t bytes = reader.file_size();
  if (samples > static_cast<unsigned __int128>(bytes) * ParseOptions::kMaxSamplesPerFileByte)
    throw FormatError("An image of " + std::to_string(image.width) + "x" + std::to_string(image.height) + "x" +
                      std::to_string(image.planes()) + " samples cannot come from a file of " +
                      std::to_string(bytes) + " bytes");
}

// The geometry borrows the buffer's pointer, so take it after size_raw and drop it if image.raw is
// replaced.
ImageGeometry geometry_of(DngImage& image) {
  return {image.raw.data(), image.width, image.height, image.planes()};
}

// 16-bit strips, read straight into the samples one after another.
void read_word_strips(const TiffReader& reader, const ChunkTable& strips, DngImage& image) {
  auto* bytes = reinterpret_cast<uint8_t*>(image.raw.data());
  const uint64_t total = image.raw.size_bytes();
  uint64_t p = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    // Cut to the room left, so surplus strip data cannot run past the buffer. With 100 bytes to
    // fill and two strips of 60, the second one gives 40.
    const uint64_t len = std::min<uint64_t>(strips.counts[i], total - p);
    reader.read_at(strips.offsets[i], bytes + p, static_cast<size_t>(len));
    p += len;
  }
  // Only what was read needs swapping: the rest is zero either way.
  if (reader.little_endian != host_is_little_endian()) {
    // Rounded up so that a lone last byte is moved to its proper half as well: 5 bytes read means
    // 3 words swapped. In a big-endian file that byte is the high one, so 0x12 on its own has to
    // end up as 0x1200.
    uint16_t* s = image.raw.data();
    for (size_t i = 0, n = static_cast<size_t>((p + 1) / 2); i < n; ++i) s[i] = __builtin_bswap16(s[i]);
  }
}

void assemble_uncompressed(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  // 16-bit samples are taken with or without the option; the other depths from 8 to 15 need it.
  const bool packed = options.packed_samples && image.bits_per_sample >= 8 && image.bits_per_sample <= 16;
  if (image.bits_per_sample != 16 && !packed)
    throw UnsupportedError("Unsupported BitsPerSample for uncompressed: " + std::to_string(image.bits_per_sample) +
                           (options.describe_wide_limits ? ". dng reads 8 to 16 bits" : ". Only 16-bit is supported."));
  const IfdEntry* offsets = find_entry(ifd, tags::kStripOffsets);
  const IfdEntry* counts = find_entry(ifd, tags::kStripByteCounts);
  if (offsets && counts) {
    // Strips win over tiles when a file has both.
    ChunkTable strips;
    // The table is read before the buffer is allocated, so strip tags that cannot be read fail
    // without claiming memory for the image.
    strips.offsets = reader.read_u32_array(*offsets);
    strips.counts = reader.read_u32_array(*counts);
    strips.strips = true;
    size_raw(image, options.allocator);
    // Rows of 16-bit samples fill whole bytes with no padding, so the strips can be copied as one
    // run. At other depths a row may end inside a byte and the next starts on a fresh one: 3
    // samples of 12 bits are 36 bits, stored in 5 bytes. Those have to be unpacked row by row.
    if (image.bits_per_sample == 16)
      read_word_strips(reader, strips, image);
    else
      unpack_strips(reader, strips, geometry_of(image), image.bits_per_sample, options.threads);
    return;
  }
  // Tiles are read only under packed_samples, 16-bit ones included. Without that option a tiled
  // image gets this same error about strips.
  if (!packed || !find_entry(ifd, tags::kTileOffsets) || !find_entry(ifd, tags::kTileByteCounts))
    throw FormatError("Missing StripOffsets or StripByteCounts");
  const ChunkTable tiles = read_chunk_table(reader, ifd);
  size_raw(image, options.allocator);
  // The grid is asked for as tiles, the strip case having returned above.
  unpack_tiles(reader, tiles, chunk_grid(reader, ifd, image, false), geometry_of(image), image.bits_per_sample,
               options.threads);
}

void assemble_ljpeg(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  const ChunkTable table = read_chunk_table(reader, ifd);
  size_raw(image, options.allocator);
  const ChunkGrid grid = chunk_grid(reader, ifd, image, table.strips);
  // Planning does not throw for a bad chunk straight away but may leave an error in the plan. It
  // is rethrown only after the planned chunks have been decoded, on both paths below, so a failure
  // while decoding one of them is reported instead.
  const ChunkPlan plan = plan_ljpeg_chunks(reader, table, grid, image);

  const ImageGeometry geometry = geometry_of(image);
  // The caller's decoder is used here only for chunks without a lossless frame, and only if it
  // takes compression 7.
  const ExternalDecoder* dct = options.external && options.external->handles(7) ? options.external : nullptr;
  // False means nothing has been decoded yet, as when a chunk has no lossless frame of its own or
  // there is work for only one thread. The loop below then takes the chunks in file order.
  if (decode_in_parallel(reader, plan, geometry, options.threads, options.restart_intervals)) {
    if (plan.error) std::rethrow_exception(plan.error);
    return;
  }
  LjpegChunkDecoder lossless(reader, geometry, options.restart_intervals);
  std::vector<uint8_t> buf;
  // The index moves by what each step consumed: one chunk for the outside decoder, or the number
  // the lossless decoder returns, which may take several together. The plan's index also serves as
  // the table's index, for naming a chunk in errors.
  for (size_t i = 0, n = plan.chunks.size(); i < n;) {
    const PlannedChunk& chunk = plan.chunks[i];
    if (!chunk.lossless() && dct) {
      ChunkPlacer placer(geometry, chunk.cell);
      decode_external_chunk(*dct, 7, table, i, chunk_bytes(reader, chunk.offset, chunk.length, buf), chunk.length, placer,
                            codec_components(image, options), options.checked_geometry ? &chunk.cell : nullptr);
      ++i;
    } else if (!chunk.lossless() && options.require_lossless_frames) {
      throw UnsupportedError("Unsupported JPEG in compression 7 " + chunk_name(table, i) +
                             ": no lossless (SOF3) frame");
    } else {
      // Also reached by a chunk without a lossless frame when no outside decoder takes it and the
      // options do not demand one; its cell is then left zero.
      i += lossless.decode(plan.chunks, i, n);
    }
  }
  if (plan.error) std::rethrow_exception(plan.error);
}

constexpr uint32_t kJpegXl = 52546;

// A JPEG XL image stored as one stream whose header declares exactly the
// image's size, in 16-bit samples.
bool whole_image_frame(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                       const DngImage& image) {
  if (image.compression != kJpegXl || table.size() != 1 || image.bits_per_sample <= 8 || image.float_samples)
    return false;
  const Cell cell = grid.cell(0, image.height);
  // The only cell has to start at the origin and cover the image, though it may be larger. The
  // frame itself must match exactly, as checked below, because this route writes straight into the
  // samples with no placer to crop it.
  if (cell.x0 != 0 || cell.y0 != 0 || cell.width < image.width || cell.height < image.height) return false;
  // The whole chunk is range checked although at most its first 1024 bytes are read here. If the
  // size cannot be found in those, the answer is false and the chunk is decoded the ordinary way.
  reader.check_range(table.offsets[0], table.counts[0]);
  std::vector<uint8_t> head(std::min<uint64_t>(table.counts[0], 1024));
  reader.read_at(table.offsets[0], head.data(), head.size());
  const std::optional<JxlSize> size = jxl_declared_size(head.data(), head.size());
  return size && size->width == image.width && size->height == image.height;
}

// Chunks only the caller's decoder reads, each placed like a lossless one.
void assemble_external(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  // options.external must not be null; assemble_stored has checked that, and that it handles this
  // compression.
  const ChunkTable table = read_chunk_table(reader, ifd);
  size_raw(image, options.allocator);
  const ChunkGrid grid = chunk_grid(reader, ifd, image, table.strips);
  const ImageGeometry geometry = geometry_of(image);
  DecodeBudget budget = grid_budget(reader, grid, image);
  const uint64_t components = codec_components(image, options);
  if (whole_image_frame(reader, table, grid, image)) {
    // One stream for the whole image: the codec writes into it, with its own threads.
    budget.spend(table.counts[0]);
    // Samples are paid for before the codec runs, on top of the compressed bytes, just as the
    // chunk-by-chunk path charges for both.
    budget.spend(uint64_t{image.width} * image.height * image.planes());
    std::vector<uint8_t> buf;
    const uint8_t* data = chunk_bytes(reader, table.offsets[0], table.counts[0], buf);
    if (options.external->decode_into(image.compression, data, table.counts[0], image.raw.data(), image.width,
                                      image.height, image.planes(), options.threads))
      return;
    // The codec declined to write the whole image, so the chunk will be decoded and charged again
    // below; a fresh budget keeps it from being paid for twice.
    budget = grid_budget(reader, grid, image);
  }
  // The parallel run spends from a copy of the budget. If it gives up, the loop below starts with
  // the full amount and overwrites whatever was already placed.
  if (options.threads != 1 && decode_external_in_parallel(reader, table, grid, geometry, *options.external,
                                                          image.compression, components, budget, options.threads))
    return;
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < table.size(); ++i) {
    reader.check_range(table.offsets[i], table.counts[i]);
    // Each chunk is charged twice: for its compressed bytes before decoding, and for its frame's
    // samples once the codec reports the frame's size.
    budget.spend(table.counts[i]);
    const uint8_t* data = chunk_bytes(reader, table.offsets[i], table.counts[i], buf);
    const Cell cell = grid.cell(i, image.height);
    ChunkPlacer placer(geometry, cell);
    CheckedSink sink(placer, [&budget](const FrameGeometry& f) { budget.spend(f.samples()); });
    decode_external_chunk(*options.external, image.compression, table, i, data, table.counts[i], sink, components,
                          options.checked_geometry ? &cell : nullptr);
  }
}

// Deflate chunks and float samples: each chunk's bytes (inflated, or as
// stored) are whole rows of samples.
void assemble_bytes(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  if (image.sample_format != 1 && image.sample_format != 3)
    throw UnsupportedError("Unsupported SampleFormat " + std::to_string(image.sample_format) +
                           (image.sample_format == 2 ? " (signed integers)" : "") +
                           ". dng reads 1 (unsigned integers) and 3 (floats)");
  const bool deflate = image.compression == 8 || image.compression == 32946;
  // Only float samples can fail here: the caller sends unsigned integers this way for Deflate
  // alone, and signed ones were refused above.
  if (image.compression != 1 && !deflate)
    throw UnsupportedError("Unsupported compression for float samples: " + compression_name(image.compression) +
                           ". dng reads 1, 8 and 32946 for them");
  const ByteLayout layout = byte_layout(reader, ifd, image);
  // Has to come before size_raw, which allocates two units for each float, and is used again when
  // the finished image is deinterleaved.
  image.float_samples = layout.floats;
  const ChunkTable table = read_chunk_table(reader, ifd);
  size_raw(image, options.allocator);
  decode_byte_chunks(reader, table, chunk_grid(reader, ifd, image, table.strips), layout, image, options.threads);
}

// GoPro's one VC-5 tile, the whole Bayer image.
void assemble_vc5(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  if (image.photometric_interpretation != tags::kPhotometricCfa || image.samples_per_pixel != 1)
    throw UnsupportedError("Unsupported VC-5 image: PhotometricInterpretation " +
                           std::to_string(image.photometric_interpretation) + " with " +
                           std::to_string(image.samples_per_pixel) + " samples a pixel; dng decodes VC-5 Bayer "
                           "(CFA) images");
  // Colour codes of the 2x2 cell in row order: 0 is red, 1 green and 2 blue.
  const std::vector<uint8_t> rggb{0, 1, 1, 2};
  if (image.cfa_repeat_rows != 2 || image.cfa_repeat_cols != 2 || image.cfa_pattern != rggb)
    throw UnsupportedError("Unsupported VC-5 CFA pattern: dng decodes VC-5 images of the RGGB pattern");
  const ChunkTable table = read_chunk_table(reader, ifd);
  // A single strip counts as the whole image, whatever its declared rows. A tile must match the
  // image exactly, so a 4096x3072 tile around a 4000x3000 image is refused.
  const bool whole = table.strips ? true : image.tile_width == image.width && image.tile_length == image.height;
  if (table.size() != 1 || !whole)
    throw UnsupportedError("Unsupported VC-5 layout: " + std::to_string(table.size()) +
                           (table.strips ? " strips" : " tiles of " + std::to_string(image.tile_width) + "x" +
                                                           std::to_string(image.tile_length)) +
                           "; dng decodes one tile holding the whole image");
  // The decoder takes 32-bit sizes, and the casts below would silently cut off larger ones.
  if (image.width > UINT32_MAX || image.height > UINT32_MAX) throw UnsupportedError("VC-5 image too large");
  std::vector<uint8_t> buf;
  // The chunk is fetched before the samples are allocated, so a bad range fails first. The pointer
  // may lead into buf, which must therefore outlive the decoding.
  const uint8_t* bytes = chunk_bytes(reader, table.offsets[0], table.counts[0], buf);
  size_raw(image, options.allocator);
  try {
    vc5::decode_vc5(bytes, table.counts[0], static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                    image.raw.data(), options.threads);
  } catch (const vc5::Vc5Error& e) {
    // Rethrown as FormatError so that callers meet the same error type as for other malformed
    // files.
    throw FormatError(e.what());
  }
}

// An interleave factor as the reference takes it: absent, unreadable or 0: 1.
uint64_t interleave_factor(const TiffReader& reader, const Ifd& ifd, uint16_t tag) {
  const IfdEntry* e = find_entry(ifd, tag);
  // A tag of another type counts as absent, and a read that fails with ParseError does too, so a
  // damaged interleave tag does not cost an image whose samples were decoded.
  if (!e || (e->type != kShort && e->type != kLong)) return 1;
  try {
    return reader.read_u32(*e);
  } catch (const ParseError&) {
    return 1;
  }
}

// The samples as stored, chunk by chunk.
void assemble_stored(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  // Comes before every path below, since each of them allocates by the declared size.
  if (options.checked_geometry) check_geometry(reader, ifd, image);
  // Tested before the compression switch, so it also catches formats the switch would ignore:
  // float samples under compression 7 end in an error from assemble_bytes rather than being
  // decoded as integers. Without the option SampleFormat is not looked at, and Deflate falls to
  // the default case.
  if (options.float_and_deflate &&
      (image.sample_format != 1 || image.compression == 8 || image.compression == 32946)) {
    assemble_bytes(reader, ifd, image, options);
    return;
  }
  switch (image.compression) {
    case 1:
      assemble_uncompressed(reader, ifd, image, options);
      return;
    case 7:
      assemble_ljpeg(reader, ifd, image, options);
      return;
    case 9:
      if (!options.vc5) throw_unsupported_compression(image.compression, options);
      assemble_vc5(reader, ifd, image, options);
      return;
    default:
      // Compressions 1, 7 and 9 never get here, so an outside decoder cannot replace the built-in
      // ones; for 7 it is consulted inside assemble_ljpeg.
      if (options.external && options.external->handles(image.compression)) {
        assemble_external(reader, ifd, image, options);
        return;
      }
      throw_unsupported_compression(image.compression, options);
  }
}

}  // namespace

void assemble_raw_samples(const TiffReader& reader, const Ifd& ifd, DngImage& image, const ParseOptions& options) {
  // Runs first because it allocates the samples and settles whether they are floats. The planes
  // are then doubled for floats, so that both 16-bit units of a value move together: an RGB float
  // pixel travels as 6 units.
  assemble_stored(reader, ifd, image, options);
  // Interleaved fields are put back in picture order over the whole image,
  // whatever the compression: everything after this counts in that order.
  deinterleave(image.raw.data(), image.width, image.height, image.planes() * (image.float_samples ? 2 : 1),
               interleave_factor(reader, ifd, tags::kRowInterleaveFactor),
               interleave_factor(reader, ifd, tags::kColumnInterleaveFactor));
}

}  // namespace dng
