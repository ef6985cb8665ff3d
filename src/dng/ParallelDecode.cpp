#include "dng/ParallelDecode.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "dng/LjpegChunks.h"

namespace dng {

bool decode_in_parallel(const TiffReader& reader, const ChunkPlan& plan, const ImageGeometry& image,
                        unsigned threads) {
  const size_t n = plan.chunks.size();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Two chunks a task lets a thread interleave them, when there are enough
  // tasks to keep every thread busy.
  const size_t step = n >= 4 * size_t{threads} ? 2 : 1;
  const size_t workers = std::min<size_t>(threads, (n + step - 1) / step);
  if (workers < 2) return false;
  for (const PlannedChunk& c : plan.chunks)
    if (!c.lossless() || !ChunkPlacer::stays_in_cell(c.frame, c.cell, image.planes)) return false;

  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{n};
  std::mutex failure;
  std::exception_ptr error;
  auto work = [&] {
    LjpegChunkDecoder decoder(reader, image);  // tables and scratch of its own
    for (;;) {
      const size_t i = next.fetch_add(step);
      const size_t end = std::min(i + step, n);
      if (i >= n || i > first_failed.load()) return;  // nothing after a failure can matter
      try {
        for (size_t j = i; j < end;) j += decoder.decode(plan.chunks, j, end);
      } catch (...) {
        const size_t failed = decoder.failed();
        const std::lock_guard<std::mutex> lock(failure);
        if (failed < first_failed.load()) {
          first_failed = failed;
          error = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are share the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  return true;
}

}  // namespace dng
