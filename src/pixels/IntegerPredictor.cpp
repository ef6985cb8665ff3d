/*
 * Adds back horizontal differences from left to right, so each sum uses a restored sample; the
 * first pixels_back pixels stay unchanged.
 */
#include "pixels/IntegerPredictor.h"

namespace dng {

void undo_differences(uint16_t* row, size_t pixels, size_t channels, size_t pixels_back, unsigned bits) {
  const uint32_t mask = bits >= 16 ? 0xffffu : (1u << bits) - 1;
  const size_t d = pixels_back * channels;
  for (size_t t = d; t < pixels * channels; ++t) row[t] = static_cast<uint16_t>((row[t] + row[t - d]) & mask);
}

}  // namespace dng
