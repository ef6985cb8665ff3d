// A whole image as lossless-JPEG tiles, the way DNG files hold them: tiles
// in raster order, edge tiles padded with zeros to full size, encoded on
// several threads and handed back in order.
#pragma once

#include <cstdint>
#include <vector>

namespace dng::encoders {

struct TileLayout {
  uint64_t width = 0, height = 0;          // the image, in pixels
  uint32_t samples_per_pixel = 1;
  uint32_t tile_width = 0, tile_length = 0;
  uint32_t components = 1;  // JPEG components a JPEG pixel holds (a Bayer tile: 2)
  uint32_t precision = 16;
};

// image: height x width x samples_per_pixel, row-major. threads: 0 for one
// a core. Throws std::invalid_argument when the layout cannot be coded
// (a tile row's samples not a whole number of JPEG pixels, say).
std::vector<std::vector<uint8_t>> encode_ljpeg_tiles(const uint16_t* image, const TileLayout& layout,
                                                     unsigned threads);

}  // namespace dng::encoders
