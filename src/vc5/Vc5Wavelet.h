// One level of the VC-5 inverse wavelet: four w x h bands into the lowpass
// band of the next larger level (or a channel's component array), columns
// first, then rows, cropped to the size asked.
#pragma once

#include <cstdint>

namespace dng::vc5 {

struct LevelBands {
  const int16_t* ll;  // low both ways
  const int16_t* lh;  // high along rows (band 1)
  const int16_t* hl;  // high along columns (band 2)
  const int16_t* hh;
  uint32_t width, height;  // of each band, at least 3
};

// out: out_width x out_height (2w or 2w - 1, 2h or 2h - 1). prescale 2:
// results doubled and saturated to 16 bits; 0: halved and clamped to
// 0..16383 (the last level).
void inverse_level(const LevelBands& bands, uint32_t prescale, uint32_t out_width, uint32_t out_height,
                   int16_t* out);

}  // namespace dng::vc5
