#include "dng/PackedChunks.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "dng/ParallelDecode.h"
#include "pixels/PackedSamples.h"

namespace dng {
namespace {

constexpr uint64_t kBlockBytes = 1 << 20;  // of packed rows a task reads

// Where each strip's bytes begin in the stream of rows. Strips are range
// checked in order up to the stream's end, as they would be read.
struct StripStream {
  std::vector<uint64_t> start;  // one per strip read, then the stream's length
};

StripStream strip_stream(const TiffReader& reader, const ChunkTable& strips, unsigned __int128 total) {
  StripStream s;
  unsigned __int128 p = 0;
  for (size_t i = 0; i < strips.size() && p < total; ++i) {
    const auto len = static_cast<uint64_t>(std::min<unsigned __int128>(strips.counts[i], total - p));
    reader.check_range(strips.offsets[i], len);
    s.start.push_back(static_cast<uint64_t>(p));
    p += len;
  }
  s.start.push_back(static_cast<uint64_t>(p));
  return s;
}

// Bytes [begin, end) of the stream: a span of one strip when they lie in
// memory within it, else gathered into buf.
const uint8_t* stream_bytes(const TiffReader& reader, const ChunkTable& strips, const StripStream& s,
                            uint64_t begin, uint64_t end, std::vector<uint8_t>& buf) {
  // The last strip starting at or before `begin` (empty strips share starts).
  size_t i = static_cast<size_t>(std::upper_bound(s.start.begin(), s.start.end() - 1, begin) - s.start.begin()) - 1;
  if (end <= s.start[i + 1])
    return chunk_bytes(reader, strips.offsets[i] + (begin - s.start[i]), static_cast<size_t>(end - begin), buf);
  buf.resize(static_cast<size_t>(end - begin));
  for (uint64_t p = begin; p < end; ++i) {
    const uint64_t take = std::min(end, s.start[i + 1]) - p;
    reader.read_at(strips.offsets[i] + (p - s.start[i]), buf.data() + (p - begin), static_cast<size_t>(take));
    p += take;
  }
  return buf.data();
}

}  // namespace

void unpack_strips(const TiffReader& reader, const ChunkTable& strips, const ImageGeometry& g, unsigned bits,
                   unsigned threads) {
  const uint64_t row_samples = g.width * g.planes;
  const uint64_t row_bytes = packed_row_bytes(row_samples, bits);
  if (row_bytes == 0 || g.height == 0) return;
  const StripStream s = strip_stream(reader, strips, static_cast<unsigned __int128>(row_bytes) * g.height);
  const uint64_t avail = s.start.back();
  const uint64_t rows_with_data = (avail + row_bytes - 1) / row_bytes;
  const uint64_t block = std::max<uint64_t>(1, kBlockBytes / row_bytes);
  run_on_threads(static_cast<size_t>((rows_with_data + block - 1) / block), threads, [&]() -> ChunkTask {
    auto buf = std::make_shared<std::vector<uint8_t>>();
    return [&, buf](size_t task, size_t, size_t&) {
      const uint64_t r0 = task * block, r1 = std::min(r0 + block, rows_with_data);
      const uint64_t begin = r0 * row_bytes, end = std::min(r1 * row_bytes, avail);
      const uint8_t* src = stream_bytes(reader, strips, s, begin, end, *buf);
      for (uint64_t r = r0; r < r1; ++r) {
        const uint64_t k = (r - r0) * row_bytes;
        unpack_row(src + k, static_cast<size_t>(std::min(row_bytes, end - begin - k)), bits, reader.little_endian,
                   g.samples + r * row_samples, static_cast<size_t>(row_samples));
      }
    };
  });
}

void unpack_tiles(const TiffReader& reader, const ChunkTable& tiles, const ChunkGrid& grid, const ImageGeometry& g,
                  unsigned bits, unsigned threads) {
  const uint64_t row_bytes = packed_row_bytes(grid.cell_width * g.planes, bits);
  // What each tile is read for: none of a tile outside the image.
  std::vector<size_t> lens(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Cell c = grid.cell(i, g.height);
    if (c.y0 >= g.height || c.x0 >= g.width) continue;
    const uint64_t rows = std::min(c.height, g.height - c.y0);
    lens[i] = static_cast<size_t>(
        std::min<unsigned __int128>(tiles.counts[i], static_cast<unsigned __int128>(row_bytes) * rows));
    reader.check_range(tiles.offsets[i], lens[i]);
  }
  run_on_threads(tiles.size(), threads, [&]() -> ChunkTask {
    auto buf = std::make_shared<std::vector<uint8_t>>();
    return [&, buf](size_t i, size_t, size_t&) {
      const Cell c = grid.cell(i, g.height);
      if (lens[i] == 0) return;
      const size_t len = lens[i];
      const uint64_t rows = std::min(c.height, g.height - c.y0);
      const uint64_t visible = std::min(c.width, g.width - c.x0) * g.planes;
      const uint8_t* s = chunk_bytes(reader, tiles.offsets[i], len, *buf);
      for (uint64_t y = 0; y < rows && y * row_bytes < len; ++y)
        unpack_row(s + y * row_bytes, static_cast<size_t>(std::min<uint64_t>(row_bytes, len - y * row_bytes)), bits,
                   reader.little_endian, g.samples + ((c.y0 + y) * g.width + c.x0) * g.planes,
                   static_cast<size_t>(visible));
    };
  });
}

}  // namespace dng
