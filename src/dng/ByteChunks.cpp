/*
 * Decodes image chunks, strips or tiles, whose samples are whole bytes, either stored plainly or
 * Deflate-compressed, into the image's float or 16-bit integer samples. byte_layout() comes first:
 * it reads the format from the tags and refuses combinations the decoder does not handle, and the
 * decoder relies on those refusals. decode_byte_chunks() then gives each worker its own
 * ChunkDecoder, which fetches a chunk, undoes any predictor row by row and copies the part inside
 * the image to its place.
 */
#include "dng/ByteChunks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dng/ParallelDecode.h"
#include "dng/Tags.h"
#include "io/Endian.h"
#include "io/Errors.h"
#include "pixels/FloatSamples.h"
#include "pixels/Inflate.h"
#include "pixels/IntegerPredictor.h"

namespace dng {
namespace {

constexpr uint16_t kPredictor = 317;
constexpr uint16_t kFillOrder = 266;

// How many pixels to the left the value lies that a sample was differenced against. 0 stands for
// no predictor, so a caller must not divide by the result without ruling that out.
uint64_t pixels_back(unsigned predictor) {
  switch (predictor) {
    case 2: case 3: return 1;
    case 34892: case 34894: return 2;
    case 34893: case 34895: return 4;
    default: return 0;
  }
}

// One chunk's rows decoded into its cell's visible part of the image.
class ChunkDecoder {
 public:
  ChunkDecoder(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid, const ByteLayout& layout,
               DngImage& image)
      : reader_(reader), table_(table), grid_(grid), layout_(layout), image_(image) {}

  void decode(size_t i) {
    const Cell cell = grid_.cell(i, image_.height);
    // A cell that starts beyond the image has nothing visible, and the subtractions below would
    // wrap for it.
    if (cell.y0 >= image_.height || cell.x0 >= image_.width) return;
    const uint64_t planes = image_.planes(), b = layout_.bits / 8;
    // Strips hold the image's width and, the last, only the rows left.
    const uint64_t rows = table_.strips ? std::min(cell.height, image_.height - cell.y0) : cell.height;
    const uint64_t row_samples = cell.width * planes, row_bytes = row_samples * b;
    // Dividing instead of multiplying tests the chunk's size without overflowing; a cell of zero
    // rows skips the division.
    if (rows != 0 && row_bytes > SIZE_MAX / 2 / rows) throw FormatError(chunk_name(table_, i) + " is too large");
    const uint64_t expected = row_bytes * rows;
    const uint64_t count = table_.counts[i];
    // A Deflate stream is needed in full, whereas a stored chunk may claim more bytes than its
    // rows use, and the surplus is not required to lie in the file.
    reader_.check_range(table_.offsets[i], layout_.deflate ? count : std::min<uint64_t>(count, expected));
    const uint64_t visible_rows = std::min(rows, image_.height - cell.y0);
    // In samples, not pixels: a 256-wide tile at x0 = 512 in a 600-wide image of 3 planes shows 88
    // * 3 = 264.
    const uint64_t visible = std::min(cell.width, image_.width - cell.x0) * planes;
    if (stored_as_memory(cell)) {
      // IEEE floats in this machine's order, rows whole: read where they go
      // (the image is zero past the bytes).
      reader_.read_at(table_.offsets[i], reinterpret_cast<uint8_t*>(image_.float_data() + cell.y0 * image_.width * planes),
                      static_cast<size_t>(std::min(count, visible_rows * row_bytes)));
      return;
    }
    if (layout_.deflate) {
      // Deflate can shrink at most 1032:1, so a chunk that could never fill
      // its rows is refused before any memory is set aside for them.
      if (expected / kMaxDeflateRatio > count + 64)
        throw FormatError("Deflate " + chunk_name(table_, i) + ": " + std::to_string(count) +
                          " bytes cannot inflate to " + std::to_string(expected));
      reserve(expected);
      const uint8_t* data = chunk_bytes(reader_, table_.offsets[i], static_cast<size_t>(count), input_);
      const std::string error = inflate_exact(data, static_cast<size_t>(count), bytes_.get(), expected);
      if (!error.empty()) throw FormatError("Deflate " + chunk_name(table_, i) + ": " + error);
      // The full row is passed, not just its visible part, because a floating-point predictor
      // spreads the bytes of every sample across the whole row.
      for (uint64_t y = 0; y < visible_rows; ++y) put_row(bytes_.get() + y * row_bytes, row_samples, visible, cell, y);
      return;
    }
    // Stored rows; a chunk shorter than its rows reads zeros past its bytes.
    // Only each row's visible part is used, and only the bytes the chunk has
    // are read, so a huge cell over a small image costs nothing.
    const uint64_t have = std::min<uint64_t>(count, expected), need = visible * b;
    reserve(std::max(have, need));
    reader_.read_at(table_.offsets[i], bytes_.get(), static_cast<size_t>(have));
    // Borrows input_, which otherwise serves only the Deflate branch, so the two uses never meet
    // within a chunk.
    std::vector<uint8_t>& tail = input_;
    for (uint64_t y = 0; y < visible_rows; ++y) {
      const uint64_t at = y * row_bytes;
      uint8_t* src = bytes_.get() + at;
      // With 100-byte rows, all visible, and 250 bytes present, row 2 starts at 200 and gets 50
      // bytes and 50 zeros; row 3 starts past the end and is all zeros.
      if (at + need > have) {
        tail.assign(static_cast<size_t>(need), 0);
        if (at < have) std::memcpy(tail.data(), src, static_cast<size_t>(have - at));
        src = tail.data();
      }
      // n is the visible count here, so columns outside the image are not decoded. Integer
      // differences run left to right, so the cut-off samples do not affect the kept ones.
      put_row(src, visible, visible, cell, y);
    }
  }

 private:
  static constexpr uint64_t kMaxDeflateRatio = 1032;

  // Grows but never shrinks, and growing discards the old contents, so call it before filling the
  // buffer.
  void reserve(uint64_t bytes) {
    if (bytes_size_ < bytes) {
      bytes_.reset(new uint8_t[static_cast<size_t>(bytes)]);  // every byte used is written first
      bytes_size_ = bytes;
    }
  }

  // Row y of the cell from n samples at src (the predictor may change them).
  void put_row(uint8_t* src, uint64_t n, uint64_t visible, const Cell& cell, uint64_t y) {
    const uint64_t planes = image_.planes();
    // Index of the row's first sample in the interleaved image: y0 + y = 258, x0 = 256, width 600
    // and 3 planes give (258 * 600 + 256) * 3 = 465168.
    const uint64_t at = ((cell.y0 + y) * image_.width + cell.x0) * planes;
    if (layout_.floats)
      float_row(src, n, visible, image_.float_data() + at, planes);
    else
      integer_row(src, n, visible, image_.raw.data() + at, n / planes, planes);
  }

  // The predictor needs no test, as byte_layout() refuses one on floats without Deflate. The cell
  // must span the image's width so that file rows and image rows follow each other at the same
  // distance.
  bool stored_as_memory(const Cell& cell) const {
    return !layout_.deflate && layout_.floats && layout_.bits == 32 && reader_.little_endian == host_is_little_endian() &&
           cell.x0 == 0 && cell.width == image_.width;
  }

  void float_row(uint8_t* src, uint64_t n, uint64_t visible, float* dst, uint64_t planes) {
    // Whole rows go straight to the image; cropped ones through a row of their own.
    float* out = dst;
    if (visible != n) {
      row_floats_.resize(static_cast<size_t>(n));
      out = row_floats_.data();
    }
    // The predictor's distance is passed in samples: 2 pixels back with 3 planes is 6.
    if (layout_.predictor == 1)
      floats_in_file_order(src, static_cast<size_t>(n), layout_.bits, reader_.little_endian, out);
    else
      floats_from_predicted_row(src, static_cast<size_t>(n), layout_.bits,
                                static_cast<size_t>(pixels_back(layout_.predictor) * planes), out);
    if (out != dst) std::memcpy(dst, out, static_cast<size_t>(visible) * sizeof(float));
  }

  void integer_row(const uint8_t* src, uint64_t n, uint64_t visible, uint16_t* dst, uint64_t width,
                   uint64_t planes) {
    // Both depths are widened to 16 bits before the differences are undone, so undo_differences is
    // told the original bit depth as well.
    row_ints_.resize(static_cast<size_t>(n));
    if (layout_.bits == 8) {
      for (uint64_t k = 0; k < n; ++k) row_ints_[k] = src[k];
    } else {
      for (uint64_t k = 0; k < n; ++k) row_ints_[k] = load_u16(src + 2 * k, reader_.little_endian);
    }
    if (layout_.predictor != 1)
      undo_differences(row_ints_.data(), static_cast<size_t>(width), static_cast<size_t>(planes),
                       static_cast<size_t>(pixels_back(layout_.predictor)), layout_.bits);
    std::memcpy(dst, row_ints_.data(), static_cast<size_t>(visible) * sizeof(uint16_t));
  }

  // Borrowed, not owned: these five must outlive the decoder.
  const TiffReader& reader_;
  const ChunkTable& table_;
  const ChunkGrid& grid_;
  const ByteLayout& layout_;
  DngImage& image_;
  // Scratch memory kept from chunk to chunk to save allocations. Its contents change with every
  // decode, so one decoder must not be used by two threads at once.
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t bytes_size_ = 0;
  std::vector<uint8_t> input_;
  std::vector<float> row_floats_;
  std::vector<uint16_t> row_ints_;
};

}  // namespace

ByteLayout byte_layout(const TiffReader& reader, const Ifd& ifd, const DngImage& image) {
  ByteLayout l;
  // TIFF has two codes for the same Deflate compression.
  l.deflate = image.compression == 8 || image.compression == 32946;
  l.floats = image.sample_format == 3;
  l.bits = image.bits_per_sample;
  if (const IfdEntry* e = find_entry(ifd, kPredictor)) l.predictor = reader.read_u16(*e);
  if (const IfdEntry* e = find_entry(ifd, kFillOrder); e && reader.read_u16(*e) == 2)
    throw UnsupportedError("Unsupported FillOrder 2 (least significant bit first). dng reads FillOrder 1");
  if (l.floats) {
    if (l.bits != 16 && l.bits != 24 && l.bits != 32)
      throw UnsupportedError("Unsupported BitsPerSample for float samples: " + std::to_string(l.bits) +
                             ". dng reads 16, 24 and 32");
    const bool float_predictor = l.predictor == 3 || l.predictor == 34894 || l.predictor == 34895;
    if (l.predictor != 1 && !(float_predictor && l.deflate))
      throw UnsupportedError("Unsupported Predictor " + std::to_string(l.predictor) + " for float samples" +
                             (l.deflate ? ". dng reads 1, 3, 34894 and 34895" : " without Deflate"));
    const uint64_t k = pixels_back(l.predictor);
    // Tiles are predicted across their full width, including any padding beyond the image's edge.
    const uint64_t width = image.is_tiled ? image.tile_width : image.width;
    // float_predictor is tested first because k is 0 for predictor 1 and the remainder would
    // divide by zero. With 34894, k is 2, so a width of 4001 is refused.
    if (float_predictor && width % k != 0)
      throw FormatError("Predictor " + std::to_string(l.predictor) + " needs a width divisible by " +
                        std::to_string(k) + ", not " + std::to_string(width));
    return l;
  }
  if (l.bits != 8 && l.bits != 16)
    throw UnsupportedError("Unsupported BitsPerSample for Deflate: " + std::to_string(l.bits) +
                           ". dng reads 8 and 16");
  if (l.predictor != 1 && l.predictor != 2 && l.predictor != 34892 && l.predictor != 34893)
    throw UnsupportedError("Unsupported Predictor " + std::to_string(l.predictor) +
                           " for integer samples. dng reads 1, 2, 34892 and 34893");
  return l;
}

void decode_byte_chunks(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                        const ByteLayout& layout, DngImage& image, unsigned threads) {
  run_on_threads(table.size(), threads, [&]() -> ChunkTask {
    // Made inside the factory so that each task has its own scratch buffers; the shared pointer
    // keeps the decoder alive as long as the task that captured it.
    auto decoder = std::make_shared<ChunkDecoder>(reader, table, grid, layout, image);
    return [decoder](size_t i, size_t, size_t&) { decoder->decode(i); };
  });
}

}  // namespace dng
