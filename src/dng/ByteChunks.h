// Tiles and strips whose bytes are the samples once inflated (Deflate,
// compression 8 and 32946) or as stored: integer samples of 8 and 16 bits
// and float samples of 16, 24 and 32 bits, with their predictors. Each chunk
// holds whole rows of its cell (tiles padded past the image), decoded on
// its own, so chunks run on threads in any order.
#pragma once

#include "dng/ChunkPlan.h"
#include "dng/DngImage.h"
#include "tiff/TiffReader.h"

namespace dng {

struct ByteLayout {
  bool deflate = false;     // else the bytes as stored
  bool floats = false;      // SampleFormat 3
  unsigned bits = 16;       // per sample
  unsigned predictor = 1;   // 1, 2, 34892, 34893 (integers); 3, 34894, 34895 (floats)
};

// The layout of the raw image's chunks, or UnsupportedError / FormatError
// saying why it cannot be read.
ByteLayout byte_layout(const TiffReader& reader, const Ifd& ifd, const DngImage& image);

// Decodes every chunk into image.raw (uint16, or float32 when layout.floats),
// on up to `threads` threads; the first failing chunk in file order decides
// the error, which names it.
void decode_byte_chunks(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                        const ByteLayout& layout, DngImage& image, unsigned threads);

}  // namespace dng
