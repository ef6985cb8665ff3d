#include "dng/LjpegChunks.h"

namespace dng {

bool stays_independent(const PlannedChunk& c, const ImageGeometry& image) {
  return c.lossless() && ChunkPlacer::stays_in_cell(c.frame, c.cell, image.planes);
}

void LjpegChunkDecoder::decode_one(const std::vector<PlannedChunk>& chunks, size_t i) {
  current_ = i;
  const PlannedChunk& c = chunks[i];
  ChunkPlacer placer(image_, c.cell);
  decoder_.decode({chunk_bytes(reader_, c.offset, c.length, buf_[0]), c.length, placer});
}

size_t LjpegChunkDecoder::decode(const std::vector<PlannedChunk>& chunks, size_t i, size_t end) {
  if (i + 1 >= end || !stays_independent(chunks[i], image_) || !stays_independent(chunks[i + 1], image_)) {
    decode_one(chunks, i);
    return 1;
  }
  const PlannedChunk &a = chunks[i], &b = chunks[i + 1];
  try {
    current_ = i;
    ChunkPlacer place_a(image_, a.cell), place_b(image_, b.cell);
    decoder_.decode_pair({chunk_bytes(reader_, a.offset, a.length, buf_[0]), a.length, place_a},
                         {chunk_bytes(reader_, b.offset, b.length, buf_[1]), b.length, place_b});
    return 2;
  } catch (...) {
    // Again one by one, so the first chunk's error wins and comes out as it
    // would alone. The chunks stay in their cells: rewriting is harmless.
  }
  decode_one(chunks, i);
  decode_one(chunks, i + 1);
  return 2;
}

}  // namespace dng
