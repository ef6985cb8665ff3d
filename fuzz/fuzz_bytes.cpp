// Deflate data inflated to an exact size, then undone by an integer or a
// floating-point predictor and converted row by row, as chunk decoding
// does. The first four bytes choose the layout; the rest is the stream.
#include <cstdint>
#include <vector>

#include "pixels/FloatSamples.h"
#include "pixels/Inflate.h"
#include "pixels/IntegerPredictor.h"
#include "io/Endian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static constexpr unsigned kBits[4] = {8, 16, 24, 32};
  static constexpr size_t kBack[4] = {0, 1, 2, 4};
  const size_t width = 1 + data[0] % 64, rows = 1 + data[1] % 16, planes = 1 + data[2] % 4;
  const unsigned bits = kBits[data[3] & 3];
  const size_t back = kBack[(data[3] >> 2) & 3];
  const bool floats = bits != 8 && (data[3] & 16), little = data[3] & 32;
  if (!floats && bits > 16) return 0;
  const size_t n = width * planes, row_bytes = n * bits / 8;
  std::vector<uint8_t> bytes(row_bytes * rows);
  if (!dng::inflate_exact(data + 4, size - 4, bytes.data(), bytes.size()).empty()) return 0;
  std::vector<float> f(n);
  std::vector<uint16_t> v(n);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = bytes.data() + y * row_bytes;
    if (floats && back != 0) {
      dng::floats_from_predicted_row(row, n, bits, back * planes, f.data());
    } else if (floats) {
      dng::floats_in_file_order(row, n, bits, little, f.data());
    } else {
      for (size_t k = 0; k < n; ++k) v[k] = bits == 8 ? row[k] : dng::load_u16(row + 2 * k, little);
      if (back != 0) dng::undo_differences(v.data(), width, planes, back, bits);
    }
  }
  return 0;
}
