// Planned lossless-JPEG chunks decoded into the image, two in one loop when
// they cannot touch each other's samples.
#pragma once

#include <cstddef>
#include <vector>

#include "dng/ChunkPlan.h"
#include "pixels/ChunkPlacement.h"
#include "pixels/LjpegDecoder.h"
#include "tiff/TiffReader.h"

namespace dng {

// Whether a chunk has a lossless frame that writes nothing outside its own
// cell, so it may be decoded in any order with others like it.
bool stays_independent(const PlannedChunk& chunk, const ImageGeometry& image);

// One per thread.
class LjpegChunkDecoder {
 public:
  // restarts: restart intervals honoured (see LjpegDecoder).
  LjpegChunkDecoder(const TiffReader& reader, const ImageGeometry& image, bool restarts = false)
      : reader_(reader), image_(image), decoder_(restarts) {}

  // Decodes chunks[i] and, when the two may share a loop, chunks[i + 1] if
  // that is before `end`; returns how many it decoded. Errors come as from
  // decoding chunk after chunk: when one escapes, every chunk before
  // failed() has been decoded.
  size_t decode(const std::vector<PlannedChunk>& chunks, size_t i, size_t end);
  size_t failed() const { return current_; }

 private:
  void decode_one(const std::vector<PlannedChunk>& chunks, size_t i);

  const TiffReader& reader_;
  ImageGeometry image_;
  LjpegDecoder decoder_;
  std::vector<uint8_t> buf_[2];
  size_t current_ = 0;
};

}  // namespace dng
