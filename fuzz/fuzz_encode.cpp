// The lossless-JPEG encoder on images of any size, depth and component
// count taken from the input (the rest are the samples): what it codes
// must decode to exactly the samples given. The same samples as float32
// bits go through the Deflate tile encoder and the reader's inflate and
// predictor undo, and must come back bit for bit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoders/DeflateTiles.h"
#include "encoders/LjpegEncoder.h"
#include "pixels/FloatSamples.h"
#include "pixels/Inflate.h"
#include "pixels/LjpegDecoder.h"

namespace {

// Keeps every row the decoder hands over.
class KeepingSink final : public dng::RowSink {
 public:
  void begin(const dng::FrameGeometry& f) override {
    frame = f;
    samples.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.components) * static_cast<size_t>(f.height), 0);
  }
  void put_row(int32_t y, const uint16_t* row) override {
    const size_t n = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.components);
    std::memcpy(samples.data() + static_cast<size_t>(y) * n, row, n * sizeof(uint16_t));
  }
  dng::FrameGeometry frame;
  std::vector<uint16_t> samples;
};

// The samples, two at a time, as the bits of floats in tiles of `tile`
// square under predictor 3, 34894 or 34895.
void deflate_round_trip(const std::vector<uint16_t>& samples, uint32_t cols, uint32_t rows, uint32_t spp,
                        uint8_t pick) {
  const uint64_t pixels = samples.size() / 2 / spp;
  if (pixels == 0) return;
  std::vector<float> image(static_cast<size_t>(pixels * spp));
  for (size_t i = 0; i < image.size(); ++i) {
    const uint32_t bits = uint32_t{samples[2 * i]} << 16 | samples[2 * i + 1];
    std::memcpy(&image[i], &bits, 4);
  }
  dng::encoders::TileGrid grid;
  grid.width = pixels < cols ? pixels : cols;
  grid.height = pixels / grid.width;
  grid.samples_per_pixel = spp, grid.sample_bytes = 4;
  grid.tile_width = 1 + pick % 17, grid.tile_length = 1 + rows % 13;
  dng::encoders::DeflateSettings settings;
  static constexpr uint32_t kPredictors[] = {3, 34894, 34895};
  const uint32_t columns[] = {1, 2, 4};
  settings.predictor = kPredictors[pick % 3];
  const auto tiles = dng::encoders::encode_deflate_tiles(reinterpret_cast<const uint8_t*>(image.data()), grid,
                                                          settings, 1 + pick % 2);
  const size_t row_samples = size_t{grid.tile_width} * spp;
  std::vector<uint8_t> tile(static_cast<size_t>(grid.tile_bytes()));
  std::vector<float> row(row_samples);
  for (uint64_t i = 0; i < tiles.size(); ++i) {
    if (!dng::inflate_exact(tiles[i].data(), tiles[i].size(), tile.data(), tile.size()).empty()) std::abort();
    const uint64_t x0 = i % grid.across() * grid.tile_width, y0 = i / grid.across() * grid.tile_length;
    for (uint32_t y = 0; y < grid.tile_length; ++y) {
      dng::floats_from_predicted_row(tile.data() + y * grid.tile_row_bytes(), row_samples, 32,
                                     spp * columns[pick % 3], row.data());
      for (uint64_t x = 0; x < grid.tile_width; ++x)
        for (uint32_t c = 0; c < spp; ++c) {
          const bool inside = y0 + y < grid.height && x0 + x < grid.width;
          const float want = inside ? image[static_cast<size_t>(((y0 + y) * grid.width + x0 + x) * spp + c)] : 0.0f;
          if (std::memcmp(&want, &row[static_cast<size_t>(x * spp + c)], 4) != 0) std::abort();
        }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t cols = 1 + data[0] % 48, rows = 1 + data[1] % 48, components = 1 + data[2] % 4;
  const uint32_t precision = 2 + data[3] % 15;
  std::vector<uint16_t> samples(size_t{cols} * rows * components);
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t at = 4 + 2 * i;
    const auto v = static_cast<uint32_t>(at + 1 < size ? size_t{data[at]} << 8 | data[at + 1] : (i * 2654435761u) >> 7);
    samples[i] = static_cast<uint16_t>(v & ((1u << precision) - 1));
  }
  const std::vector<uint8_t> stream = dng::encoders::encode_ljpeg(samples.data(), cols, rows, components, precision);
  KeepingSink sink;
  dng::LjpegDecoder decoder;
  decoder.decode({stream.data(), stream.size(), sink});
  if (sink.frame.width != static_cast<int32_t>(cols) || sink.frame.height != static_cast<int32_t>(rows) ||
      sink.frame.components != static_cast<int32_t>(components) || sink.samples != samples)
    std::abort();
  deflate_round_trip(samples, cols, rows, components, data[0]);
  return 0;
}
