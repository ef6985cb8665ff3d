#include "dng/ParallelDecode.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pixels/LjpegDecoder.h"

namespace dng {

bool decode_in_parallel(const TiffReader& reader, const ChunkPlan& plan, const ImageGeometry& image,
                        unsigned threads) {
  const size_t n = plan.chunks.size();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (std::min<size_t>(threads, n) < 2) return false;
  for (const PlannedChunk& c : plan.chunks)
    if (!c.lossless() || !ChunkPlacer::stays_in_cell(c.frame, c.cell, image.planes)) return false;

  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{n};
  std::mutex failure;
  std::exception_ptr error;
  auto work = [&] {
    LjpegDecoder decoder;  // tables and scratch of its own
    std::vector<uint8_t> buf;
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= n || i > first_failed.load()) return;  // nothing after a failure can matter
      const PlannedChunk& c = plan.chunks[i];
      try {
        ChunkPlacer placer(image, c.cell);
        decoder.decode(chunk_bytes(reader, c.offset, c.length, buf), c.length, placer);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure);
        if (i < first_failed.load()) {
          first_failed = i;
          error = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < std::min<size_t>(threads, n); ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are share the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  return true;
}

}  // namespace dng
