// Compressed tiles or strips planned before any is decoded: where each
// one's bytes are, which cell of the image it fills, and the checks that
// bound the work, so decoding itself needs only the bytes and a placer.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "dng/DecodeBudget.h"
#include "dng/DngImage.h"
#include "pixels/ChunkPlacement.h"
#include "tiff/TiffReader.h"

namespace dng {

// The chunk tags of the raw image: tiles if both tile tags are there, else strips.
struct ChunkTable {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> counts;
  bool strips = false;
  size_t size() const { return std::min(offsets.size(), counts.size()); }
};
// Throws the missing-tags message when neither pair is complete.
ChunkTable read_chunk_table(const TiffReader& reader, const Ifd& ifd);

// Cells of TW x TL (strips: the image width x RowsPerStrip) in row-major
// order, as many columns as cover the image width.
struct ChunkGrid {
  uint64_t cell_width = 0;
  uint64_t cell_height = 0;
  uint64_t columns = 0;
  uint64_t rows = 0;
  // Chunk i's cell; past the last row it lies below the image.
  Cell cell(size_t i, uint64_t image_height) const;
};
ChunkGrid chunk_grid(const TiffReader& reader, const Ifd& ifd, const DngImage& image, bool strips);

struct PlannedChunk {
  uint64_t offset;
  uint32_t length;
  Cell cell;
  FrameGeometry frame;  // all 0 without a lossless (SOF3) frame: a DCT JPEG, say, or nothing
  bool lossless() const { return frame.components != 0; }
};

// The chunks to decode in file order. A chunk that fails its checks ends the
// plan: its error is kept, to be raised once every chunk before it is decoded,
// so errors come in the order a chunk-by-chunk reader meets them.
struct ChunkPlan {
  std::vector<PlannedChunk> chunks;
  std::exception_ptr error;
};

// Bounds the decoding a file's chunks may ask for: byte counts and frame
// samples together, several times what the grid of cells can use.
DecodeBudget grid_budget(const TiffReader& reader, const ChunkGrid& grid, const DngImage& image);

// Lossless-JPEG chunks: each chunk's range, its byte count and its frame's
// samples (from its headers) are checked and paid from one decode budget.
ChunkPlan plan_ljpeg_chunks(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                            const DngImage& image);

// "tile N" or "strip N", for messages.
std::string chunk_name(const ChunkTable& table, size_t i);

// A chunk's bytes: a span of the source when it lies in memory, else read into buf.
const uint8_t* chunk_bytes(const TiffReader& reader, uint64_t offset, size_t len, std::vector<uint8_t>& buf);

}  // namespace dng
