#include "dng/ParallelDecode.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "dng/ExternalChunks.h"
#include "dng/LjpegChunks.h"

namespace dng {

unsigned thread_count(unsigned threads) { return threads ? threads : std::max(1u, std::thread::hardware_concurrency()); }

std::exception_ptr run_tasks(size_t n, size_t step, size_t workers, const std::function<ChunkTask()>& make_task) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{n};
  std::mutex failure;
  std::exception_ptr error;
  auto work = [&] {
    const ChunkTask task = make_task();
    for (;;) {
      const size_t i = next.fetch_add(step);
      if (i >= n || i > first_failed.load()) return;  // nothing after a failure can matter
      size_t failed = i;
      try {
        task(i, std::min(i + step, n), failed);
      } catch (...) {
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
  return error;
}

namespace {

// The budget of a parallel run, and whether the run has to be given up.
class SharedBudget {
 public:
  explicit SharedBudget(const DecodeBudget& budget) : budget_(budget) {}
  void spend(uint64_t units) {
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      budget_.spend(units);
    } catch (...) {
      give_up_ = true;
      throw;
    }
  }
  void give_up() { give_up_ = true; }
  bool given_up() const { return give_up_; }

 private:
  std::mutex mutex_;
  DecodeBudget budget_;
  std::atomic<bool> give_up_{false};
};

}  // namespace

void run_on_threads(size_t n, unsigned threads, const std::function<ChunkTask()>& make_task) {
  const size_t workers = std::max<size_t>(1, std::min<size_t>(thread_count(threads), n));
  if (const std::exception_ptr error = run_tasks(n, 1, workers, make_task)) std::rethrow_exception(error);
}

bool decode_in_parallel(const TiffReader& reader, const ChunkPlan& plan, const ImageGeometry& image,
                        unsigned threads, bool restarts) {
  const size_t n = plan.chunks.size();
  threads = thread_count(threads);
  // Two chunks a task lets a thread interleave them, when there are enough
  // tasks to keep every thread busy.
  const size_t step = n >= 4 * size_t{threads} ? 2 : 1;
  const size_t workers = std::min<size_t>(threads, (n + step - 1) / step);
  if (workers < 2) return false;
  for (const PlannedChunk& c : plan.chunks)
    if (!stays_independent(c, image)) return false;

  const std::exception_ptr error = run_tasks(n, step, workers, [&]() -> ChunkTask {
    auto decoder = std::make_shared<LjpegChunkDecoder>(reader, image, restarts);  // tables and scratch of its own
    return [&plan, decoder](size_t first, size_t end, size_t& failed) {
      try {
        for (size_t j = first; j < end;) j += decoder->decode(plan.chunks, j, end);
      } catch (...) {
        failed = decoder->failed();
        throw;
      }
    };
  });
  if (error) std::rethrow_exception(error);
  return true;
}

bool decode_external_in_parallel(const TiffReader& reader, const ChunkTable& table, const ChunkGrid& grid,
                                 const ImageGeometry& image, const ExternalDecoder& external,
                                 uint32_t compression, uint64_t components, const DecodeBudget& budget,
                                 unsigned threads) {
  const size_t n = table.size();
  const size_t workers = std::min<size_t>(thread_count(threads), n);
  if (workers < 2) return false;
  // JPEG XL declares its frames up front: when one would leave its cell the
  // chunks must be placed in order, so the image is decoded once, one by one.
  if (compression == 52546) {
    std::vector<uint8_t> head;
    for (size_t i = 0; i < n; ++i) {
      const size_t len = static_cast<size_t>(std::min<uint64_t>(table.counts[i], 1024));
      if (uint64_t{table.offsets[i]} + len > reader.file_size()) return false;
      head.resize(len);
      reader.read_at(table.offsets[i], head.data(), len);
      if (!jxl_frame_within(head.data(), len, grid.cell(i, image.height))) return false;
    }
  }
  SharedBudget shared(budget);
  const std::exception_ptr error = run_tasks(n, 1, workers, [&]() -> ChunkTask {
    auto buf = std::make_shared<std::vector<uint8_t>>();
    return [&, buf](size_t i, size_t, size_t&) {
      if (shared.given_up()) return;  // to be decoded one by one anyway
      reader.check_range(table.offsets[i], table.counts[i]);
      shared.spend(table.counts[i]);
      const Cell cell = grid.cell(i, image.height);
      ChunkPlacer placer(image, cell);
      CheckedSink sink(placer, [&shared, &cell, &image](const FrameGeometry& f) {
        if (!ChunkPlacer::stays_in_cell(f, cell, image.planes)) {
          shared.give_up();  // where it lands depends on the order of chunks
          throw std::runtime_error("frame leaves its cell");
        }
        shared.spend(f.samples());
      });
      decode_external_chunk(external, compression, table, i,
                            chunk_bytes(reader, table.offsets[i], table.counts[i], *buf), table.counts[i], sink,
                            components, components ? &cell : nullptr);
    };
  });
  if (shared.given_up()) return false;
  if (error) std::rethrow_exception(error);
  return true;
}

}  // namespace dng
