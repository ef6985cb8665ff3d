// Uncompressed samples of 8 to 16 bits, packed, in strips or tiles; each
// row starts on a byte boundary. Read in blocks of rows (or tile by tile)
// on up to `threads` threads; ranges are checked chunk by chunk first, so a
// broken file fails as a chunk-by-chunk reader would.
#pragma once

#include "dng/ChunkPlan.h"
#include "pixels/ChunkPlacement.h"
#include "tiff/TiffReader.h"

namespace dng {

// Strips form one byte stream of rows, cut anywhere: a row may straddle two
// strips. Rows past the data stay zero; a last short row reads as zeros
// past its bytes.
void unpack_strips(const TiffReader& reader, const ChunkTable& strips, const ImageGeometry& image, unsigned bits,
                   unsigned threads);

// Tiles of TL rows of TW samples each, edge tiles cropped.
void unpack_tiles(const TiffReader& reader, const ChunkTable& tiles, const ChunkGrid& grid,
                  const ImageGeometry& image, unsigned bits, unsigned threads);

}  // namespace dng
