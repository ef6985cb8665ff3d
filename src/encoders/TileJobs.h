// Tiles of a whole image cut out and encoded on several threads: each worker
// keeps its own scratch, takes the next tile until none is left, and the
// first failure stops the others and is thrown again to the caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace dng::encoders {

// The grid of an image of `sample_bytes`-byte samples, row-major,
// height x width x samples_per_pixel.
struct TileGrid {
  uint64_t width = 0, height = 0;
  uint32_t samples_per_pixel = 1, sample_bytes = 2;
  uint32_t tile_width = 0, tile_length = 0;

  uint64_t across() const { return (width + tile_width - 1) / tile_width; }
  uint64_t down() const { return (height + tile_length - 1) / tile_length; }
  uint64_t tile_row_bytes() const { return uint64_t{tile_width} * samples_per_pixel * sample_bytes; }
  uint64_t tile_bytes() const { return tile_row_bytes() * tile_length; }

  // Tile i (raster order) copied into `tile` (tile_bytes() long); what lies
  // past the image's right or bottom edge is zero.
  void cut(const uint8_t* image, uint64_t i, uint8_t* tile) const {
    const uint64_t x0 = i % across() * tile_width, y0 = i / across() * tile_length;
    const uint64_t pixel = uint64_t{samples_per_pixel} * sample_bytes;
    const uint64_t row = std::min<uint64_t>(tile_width, width - x0) * pixel;
    const uint64_t rows = std::min<uint64_t>(tile_length, height - y0);
    if (row < tile_row_bytes() || rows < tile_length) std::memset(tile, 0, tile_bytes());
    for (uint64_t y = 0; y < rows; ++y)
      std::memcpy(tile + y * tile_row_bytes(), image + ((y0 + y) * width + x0) * pixel, row);
  }
};

// out[i] = encode(i, worker's scratch) for every i < out.size(); threads 0:
// one a core. make_worker() builds a worker's state, a callable taking i.
template <class MakeWorker>
void encode_on_threads(std::vector<std::vector<uint8_t>>& out, unsigned threads, MakeWorker make_worker) {
  std::atomic<uint64_t> next{0};
  std::exception_ptr error;
  std::mutex error_lock;
  const auto work = [&] {
    try {
      auto encode = make_worker();
      for (uint64_t i; (i = next++) < out.size();) out[static_cast<size_t>(i)] = encode(i);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(error_lock);
      if (!error) error = std::current_exception();
      next = out.size();  // the others stop at their next tile
    }
  };
  const unsigned workers = static_cast<unsigned>(std::min<uint64_t>(
      out.size(), threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads));
  std::vector<std::thread> pool;
  try {
    for (unsigned k = 1; k < workers; ++k) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // no more threads to be had: the ones there are do every tile
  }
  work();
  for (std::thread& th : pool) th.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace dng::encoders
