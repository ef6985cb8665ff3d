// A semantic mask's weights along the rendered rows, with the mask's size,
// its depth, the picture's size and its place in stage 3 (any doubles:
// NaN, infinities, 0 and negatives too) taken from the input; the rest are
// the mask's samples. Every weight must come out in [0, 1].
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "colour/MaskedTables.h"

namespace {

constexpr size_t kHeader = 5 + 4 * sizeof(double);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  dng::colour::MaskedTables tables;
  dng::colour::MaskView mask;
  mask.width = 1 + data[0] % 64;
  mask.height = 1 + data[1] % 64;
  mask.levels = data[4] & 1 ? 255.0f : 0.0f;
  const uint64_t width = 1 + data[2] % 96, rows = 1 + data[3] % 96;
  dng::colour::GainPlacement at;
  double place[4];
  std::memcpy(place, data + 5, sizeof place);
  at.left = place[0], at.top = place[1], at.width = place[2], at.height = place[3];
  mask.values.resize(uint64_t{mask.width} * mask.height);
  for (size_t i = 0; i < mask.values.size(); ++i)
    mask.values[i] = kHeader + i < size ? static_cast<float>(data[kHeader + i]) / 255.0f : 0.5f;
  tables.masks.push_back(std::move(mask));
  std::vector<float> out(width);
  for (uint64_t y = 0; y < rows; ++y) {
    tables.row_weights(y, width, at, out.data());
    for (float w : out)
      if (!(w >= 0.0f && w <= 1.0f)) std::abort();
  }
  return 0;
}
