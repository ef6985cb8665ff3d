/*
 * Checks the layout, makes one output slot a tile, then has the workers cut each tile and encode
 * it into the slot of its own index, so raster order holds whichever finishes first.
 */
#include "encoders/LjpegTiles.h"

#include <stdexcept>

#include "encoders/LjpegEncoder.h"
#include "encoders/TileJobs.h"

namespace dng::encoders {

std::vector<std::vector<uint8_t>> encode_ljpeg_tiles(const uint16_t* image, const TileLayout& t, unsigned threads) {
  if (t.width == 0 || t.height == 0 || t.tile_width == 0 || t.tile_length == 0 || t.samples_per_pixel == 0 ||
      t.components == 0)
    throw std::invalid_argument("an image and its tiles need a size");
  // Widened to 64 bits before multiplying, so the product cannot wrap. A tile 256 samples wide
  // with 2 components gives 128 JPEG pixels a row.
  const uint64_t tile_samples = uint64_t{t.tile_width} * t.samples_per_pixel;
  if (tile_samples % t.components != 0)
    throw std::invalid_argument("a tile row's samples must make whole JPEG pixels of the components given");
  TileGrid grid;
  grid.width = t.width, grid.height = t.height, grid.samples_per_pixel = t.samples_per_pixel, grid.sample_bytes = 2;
  grid.tile_width = t.tile_width, grid.tile_length = t.tile_length;
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(grid.across() * grid.down()));
  const auto* bytes = reinterpret_cast<const uint8_t*>(image);
  encode_on_threads(out, threads, [&] {
    // Each worker reuses one buffer; cut() zeroes it before a partial edge tile, so no earlier
    // tile's samples show through.
    return [&, tile = std::vector<uint16_t>(static_cast<size_t>(tile_samples * t.tile_length))](uint64_t i) mutable {
      grid.cut(bytes, i, reinterpret_cast<uint8_t*>(tile.data()));
      return encode_ljpeg(tile.data(), static_cast<uint32_t>(tile_samples / t.components), t.tile_length,
                          t.components, t.precision);
    };
  });
  return out;
}

}  // namespace dng::encoders
