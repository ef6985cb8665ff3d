#include "encoders/LjpegTiles.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "encoders/LjpegEncoder.h"

namespace dng::encoders {

std::vector<std::vector<uint8_t>> encode_ljpeg_tiles(const uint16_t* image, const TileLayout& t, unsigned threads) {
  if (t.width == 0 || t.height == 0 || t.tile_width == 0 || t.tile_length == 0 || t.samples_per_pixel == 0 ||
      t.components == 0)
    throw std::invalid_argument("an image and its tiles need a size");
  const uint64_t tile_samples = uint64_t{t.tile_width} * t.samples_per_pixel;
  if (tile_samples % t.components != 0)
    throw std::invalid_argument("a tile row's samples must make whole JPEG pixels of the components given");
  const uint64_t across = (t.width + t.tile_width - 1) / t.tile_width;
  const uint64_t down = (t.height + t.tile_length - 1) / t.tile_length;
  const uint64_t image_row = t.width * t.samples_per_pixel;
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(across * down));

  std::atomic<uint64_t> next{0};
  std::exception_ptr error;
  std::mutex error_lock;
  const auto work = [&] {
    std::vector<uint16_t> tile(static_cast<size_t>(tile_samples * t.tile_length));
    for (uint64_t i; (i = next++) < out.size();) {
      try {
        const uint64_t x0 = i % across * t.tile_width, y0 = i / across * t.tile_length;
        const uint64_t w = std::min<uint64_t>(t.tile_width, t.width - x0) * t.samples_per_pixel;
        const uint64_t h = std::min<uint64_t>(t.tile_length, t.height - y0);
        if (w < tile_samples || h < t.tile_length) std::fill(tile.begin(), tile.end(), uint16_t{0});  // padding
        for (uint64_t y = 0; y < h; ++y)
          std::copy_n(image + (y0 + y) * image_row + x0 * t.samples_per_pixel, w, tile.data() + y * tile_samples);
        out[static_cast<size_t>(i)] = encode_ljpeg(tile.data(), static_cast<uint32_t>(tile_samples / t.components),
                                                   t.tile_length, t.components, t.precision);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(error_lock);
        if (!error) error = std::current_exception();
        next = out.size();  // the others stop at their next tile
      }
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
  return out;
}

}  // namespace dng::encoders
