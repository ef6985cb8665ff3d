/*
 * Cuts an image into tiles, applies the chosen predictor to each tile row in place and compresses
 * each tile into a zlib stream of its own. encode_deflate_tiles checks the settings first, since
 * predict_row and its helpers do not check them again. The tile buffer, plane scratch and
 * compressor belong to one worker and are reused from tile to tile. A build uses either libdeflate
 * or zlib, hidden behind Compressor.
 */
#include "encoders/DeflateTiles.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef DNG_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace dng::encoders {
namespace {

// How many pixels back the prediction looks. 0 marks an unknown predictor, and also 1, which the
// caller therefore exempts before it tests for 0.
uint32_t columns_of(uint32_t predictor) {
  switch (predictor) {
    case 2: case 3: return 1;
    case 34892: case 34894: return 2;
    case 34893: case 34895: return 4;
    default: return 0;
  }
}

bool is_float_predictor(uint32_t predictor) { return predictor == 3 || predictor == 34894 || predictor == 34895; }

template <class T>
void difference(T* s, uint64_t n, uint64_t stride) {
  // Runs from the end so that s[i - stride] still holds its original value. The first `stride`
  // elements stay as they are, and results wrap in T: bytes 10, 12, 11 with stride 1 become 10, 2,
  // 255.
  for (uint64_t i = n; i-- > stride;) s[i] = static_cast<T>(s[i] - s[i - stride]);
}

// One zlib stream of `size` bytes.
class Compressor {
 public:
  explicit Compressor(int level) : level_(level) {
#ifdef DNG_HAVE_LIBDEFLATE
    c_.reset(libdeflate_alloc_compressor(level));
    if (!c_) throw std::runtime_error("cannot start the Deflate encoder");
#endif
  }
  std::vector<uint8_t> compress(const uint8_t* data, size_t size) {
#ifdef DNG_HAVE_LIBDEFLATE
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c_.get(), size));
    const size_t n = libdeflate_zlib_compress(c_.get(), data, size, out.data(), out.size());
    if (n == 0) throw std::runtime_error("the Deflate encoder failed");
#else
    // n goes in as the buffer's capacity and comes back as the stream's length, to which the
    // resize below trims.
    uLongf n = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> out(n);
    if (compress2(out.data(), &n, data, static_cast<uLong>(size), level_) != Z_OK)
      throw std::runtime_error("the Deflate encoder failed");
#endif
    out.resize(n);
    return out;
  }

 private:
  [[maybe_unused]] int level_;
#ifdef DNG_HAVE_LIBDEFLATE
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> c_;
#endif
};

}  // namespace

void predict_row(uint8_t* row, uint64_t samples, uint32_t spp, uint32_t sample_bytes, uint32_t predictor,
                 std::vector<uint8_t>& scratch) {
  if (predictor == 1) return;
  // Counted in samples, so that each colour is predicted from its own kind: 3 samples per pixel
  // with predictor 34893 give 12.
  const uint64_t stride = uint64_t{spp} * columns_of(predictor);
  if (is_float_predictor(predictor)) {
    // Byte planes, most significant first, then byte differences along the
    // whole row, planes included.
    const uint64_t n = samples * sample_bytes;
    scratch.resize(n);
    // Little-endian samples keep their top byte last, hence the reversed index. The 2-byte samples
    // 0x3C00 and 0x4000 lie as 00 3C 00 40 and become the planes 3C 40 00 00; with stride 1 the
    // differences are then 3C 04 C0 00.
    for (uint64_t i = 0; i < samples; ++i)
      for (uint32_t p = 0; p < sample_bytes; ++p) scratch[p * samples + i] = row[i * sample_bytes + sample_bytes - 1 - p];
    difference(scratch.data(), n, stride);
    std::memcpy(row, scratch.data(), n);
    return;
  }
  // Integer samples, little-endian in memory as in the file.
  switch (sample_bytes) {
    case 1: difference(row, samples, stride); break;
    case 2: difference(reinterpret_cast<uint16_t*>(row), samples, stride); break;
    default: difference(reinterpret_cast<uint32_t*>(row), samples, stride); break;
  }
}

std::vector<std::vector<uint8_t>> encode_deflate_tiles(const uint8_t* image, const TileGrid& grid,
                                                       const DeflateSettings& settings, unsigned threads) {
  if (grid.width == 0 || grid.height == 0 || grid.tile_width == 0 || grid.tile_length == 0 ||
      grid.samples_per_pixel == 0)
    throw std::invalid_argument("an image and its tiles need a size");
  if (grid.sample_bytes != 1 && grid.sample_bytes != 2 && grid.sample_bytes != 4)
    throw std::invalid_argument("samples of 1, 2 or 4 bytes");
  if (settings.predictor != 1 && columns_of(settings.predictor) == 0)
    throw std::invalid_argument("predictor " + std::to_string(settings.predictor) + " is not a DNG predictor");
  if (is_float_predictor(settings.predictor) && grid.sample_bytes == 1)
    throw std::invalid_argument("the floating-point predictor takes 2- or 4-byte samples");
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(grid.across() * grid.down()));
  const uint64_t row_samples = uint64_t{grid.tile_width} * grid.samples_per_pixel;
  encode_on_threads(out, threads, [&] {
    // The worker changes its buffers and compressor on each call, so two threads must not share
    // one. The shared_ptr keeps the lambda copyable although a libdeflate Compressor is move-only.
    return [&, tile = std::vector<uint8_t>(static_cast<size_t>(grid.tile_bytes())), planes = std::vector<uint8_t>(),
            z = std::make_shared<Compressor>(settings.level)](uint64_t i) mutable {
      // The previous tile's differences are still in the buffer, so the cut must come before
      // prediction.
      grid.cut(image, i, tile.data());
      for (uint32_t y = 0; y < grid.tile_length; ++y)
        predict_row(tile.data() + y * grid.tile_row_bytes(), row_samples, grid.samples_per_pixel, grid.sample_bytes,
                    settings.predictor, planes);
      return z->compress(tile.data(), tile.size());
    };
  });
  return out;
}

}  // namespace dng::encoders
