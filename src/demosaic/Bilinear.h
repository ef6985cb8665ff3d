// The reference implementation's demosaic: fixed bilinear kernels in steps
// of 1/256, the outermost pattern period mirrored at the borders.
#pragma once

#include <cstdint>

#include "demosaic/BayerLayout.h"

namespace dng::demosaic {

// mosaic -> out, the region's W x H x 3 interleaved (red, green, blue).
// 16-bit samples round as the reference does, floats are weighted sums,
// never clamped.
void bilinear(const Mosaic<uint16_t>& mosaic, const BayerLayout& layout, const Region& region, uint16_t* out,
              unsigned threads);
void bilinear(const Mosaic<float>& mosaic, const BayerLayout& layout, const Region& region, float* out,
              unsigned threads);

// Floats band by band into a buffer of each worker's own, handed to sink.
void bilinear_bands(const Mosaic<float>& mosaic, const BayerLayout& layout, const Region& region, const BandSink& sink,
                    unsigned threads);

}  // namespace dng::demosaic
