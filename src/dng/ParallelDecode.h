// Lossless-JPEG chunks decoded on several threads of a pool the call owns.
#pragma once

#include "dng/ChunkPlan.h"
#include "pixels/ChunkPlacement.h"
#include "tiff/TiffReader.h"

namespace dng {

// Decodes the planned chunks on up to `threads` threads (0: one per core)
// when every chunk has a lossless frame that stays inside its own cell, so
// the order of placement cannot change a sample. The first failing chunk in
// file order decides the error, as with one thread. Returns false, having
// done nothing, when the chunks must be decoded one after another.
bool decode_in_parallel(const TiffReader& reader, const ChunkPlan& plan, const ImageGeometry& image,
                        unsigned threads);

}  // namespace dng
