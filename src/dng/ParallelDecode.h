// Compressed chunks decoded on several threads of a pool the call owns.
// Results and errors are those of decoding one chunk after another.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "dng/ChunkPlan.h"
#include "pixels/ChunkPlacement.h"
#include "pixels/ExternalDecoder.h"
#include "tiff/TiffReader.h"

namespace dng {

// The threads a call asking for `threads` uses: 0 means one per core.
unsigned thread_count(unsigned threads);

// Decodes chunks [first, end) and, when it throws, names the failing chunk.
using ChunkTask = std::function<void(size_t first, size_t end, size_t& failed)>;

// Hands out chunks 0..n-1 `step` at a time to `workers` threads, the caller's
// among them; make_task gives each thread its own decoder. Tasks past a
// failure are skipped; returns the failure of the lowest failing chunk.
std::exception_ptr run_tasks(size_t n, size_t step, size_t workers, const std::function<ChunkTask()>& make_task);

// run_tasks one item at a time on up to `threads` threads (0: one per core,
// never more than n), rethrowing the lowest failing item's error.
void run_on_threads(size_t n, unsigned threads, const std::function<ChunkTask()>& make_task);

// Decodes the planned lossless-JPEG chunks on up to `threads` threads (0: one
// per core) when every chunk has a lossless frame that stays inside its own
// cell, so the order of placement cannot change a sample. The first failing
// chunk in file order decides the error. Returns false, having done nothing,
// when the chunks must be decoded one after another.
bool decode_in_parallel(const TiffReader& reader, const ChunkPlan& plan, const ImageGeometry& image,
                        unsigned threads, bool restarts = false);

// Chunks of a compression only `external` decodes, each checked and paid for
// from `budget` as one by one. Frames are known only once decoded, so the
// run is given up (returning false, the image to be decoded again one chunk
// after another with the budget as it was) as soon as a frame would leave its
// cell or the budget runs out: then the order of chunks matters. Otherwise
// returns true, or throws the first failing chunk's error. components as
// decode_external_chunk takes it.
bool decode_external_in_parallel(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                                 const ImageGeometry& image, const ExternalDecoder& external,
                                 uint32_t compression, uint64_t components, const DecodeBudget& budget,
                                 unsigned threads);

}  // namespace dng
