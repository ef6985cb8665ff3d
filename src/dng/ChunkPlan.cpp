#include "dng/ChunkPlan.h"

#include <algorithm>
#include <string>

#include "dng/Tags.h"
#include "io/Errors.h"
#include "pixels/LjpegHeaders.h"

namespace dng {
namespace {

// Stream headers come first and take a few hundred bytes; planning reads
// this much of a chunk, and the whole chunk only when that is not enough.
constexpr size_t kHeaderBytes = 1024;

}  // namespace

ChunkTable read_chunk_table(const TiffReader& reader, const Ifd& ifd) {
  const IfdEntry* offsets = find_entry(ifd, tags::kTileOffsets);
  const IfdEntry* counts = find_entry(ifd, tags::kTileByteCounts);
  ChunkTable table;
  if (!offsets || !counts) {
    offsets = find_entry(ifd, tags::kStripOffsets);
    counts = find_entry(ifd, tags::kStripByteCounts);
    table.strips = true;
    if (!offsets || !counts)
      throw FormatError("Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts");
  }
  table.offsets = reader.read_u32_array(*offsets);
  table.counts = reader.read_u32_array(*counts);
  return table;
}

std::string chunk_name(const ChunkTable& table, size_t i) {
  return (table.strips ? "strip " : "tile ") + std::to_string(i);
}

ChunkGrid chunk_grid(const TiffReader& reader, const Ifd& ifd, const DngImage& image, bool strips) {
  ChunkGrid g;
  g.cell_width = image.tile_width != 0 ? image.tile_width : image.width;
  // RowsPerStrip stacks strips; else the tile length, or the whole image.
  g.cell_height = image.tile_length != 0 ? image.tile_length : image.height;
  if (strips) {
    const IfdEntry* rps = find_entry(ifd, tags::kRowsPerStrip);
    if (rps && rps->count > 0) {
      const uint32_t rows = reader.read_u32(*rps);
      if (rows != 0) g.cell_height = rows;
    }
  }
  g.columns = g.cell_width == 0 ? 0 : (image.width + g.cell_width - 1) / g.cell_width;
  g.rows = g.cell_height == 0 ? 0 : (image.height + g.cell_height - 1) / g.cell_height;
  return g;
}

Cell ChunkGrid::cell(size_t i, uint64_t image_height) const {
  Cell c{0, image_height, cell_width, cell_height};  // without columns nothing is placed
  if (columns != 0) {
    c.x0 = (i % columns) * cell_width;
    const unsigned __int128 y0 = static_cast<unsigned __int128>(i / columns) * cell_height;
    c.y0 = y0 < image_height ? static_cast<uint64_t>(y0) : image_height;
  }
  return c;
}

const uint8_t* chunk_bytes(const TiffReader& reader, uint64_t offset, size_t len, std::vector<uint8_t>& buf) {
  reader.check_range(offset, len);
  // An empty chunk may name any offset: point at nothing in particular.
  if (const uint8_t* all = reader.source().data()) return len == 0 ? all : all + offset;
  if (buf.size() < len) {
    buf.clear();
    buf.resize(len);
  }
  reader.read_at(offset, buf.data(), len);
  return buf.data();
}

DecodeBudget grid_budget(const TiffReader& reader, const ChunkGrid& grid, const DngImage& image) {
  // A cell counts no wider or taller than the image plus a margin, so huge
  // tiles over a small image buy no extra work.
  const uint64_t cell_w = std::min<uint64_t>(grid.cell_width, uint64_t{image.width} + 256);
  const uint64_t cell_h = std::min<uint64_t>(grid.cell_height, uint64_t{image.height} + 256);
  return DecodeBudget(reader.file_size(),
                      static_cast<unsigned __int128>(grid.columns * cell_w) * (grid.rows * cell_h) * image.planes(),
                      image.width, image.height);
}

ChunkPlan plan_ljpeg_chunks(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                            const DngImage& image) {
  DecodeBudget budget = grid_budget(reader, grid, image);
  ChunkPlan plan;
  HuffmanTableSet tables(HuffmanTableSet::kCheck);  // the decoders build them
  std::vector<uint8_t> buf;
  const size_t n = table.size();
  plan.chunks.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t offset = table.offsets[i];
    const uint32_t len = table.counts[i];
    FrameGeometry frame;
    try {
      reader.check_range(offset, len);
      budget.spend(len);
      const size_t head = std::min<size_t>(len, kHeaderBytes);
      LjpegHeaders h;
      try {
        h = parse_ljpeg_headers(chunk_bytes(reader, offset, head, buf), head, tables);
      } catch (const ParseError&) {
        if (head == len) throw;
        h = parse_ljpeg_headers(chunk_bytes(reader, offset, len, buf), len, tables);
      }
      const FrameGeometry& f = h.frame;
      budget.spend(f.samples());
      frame = f;
    } catch (...) {
      plan.error = std::current_exception();
      break;
    }
    plan.chunks.push_back({offset, len, grid.cell(i, image.height), frame});
  }
  return plan;
}

}  // namespace dng
