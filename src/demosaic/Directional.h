// An edge-aware demosaic: green from horizontal and vertical estimates
// (Hamilton-Adams, with their colour's second difference) blended by how
// smooth the mosaic is along each direction, then red and blue as colour
// differences from green, blended the same way along diagonals and axes.
#pragma once

#include <cstdint>

#include "demosaic/BayerLayout.h"

namespace dng::demosaic {

// mosaic -> out, the region's W x H x 3 interleaved floats (red, green,
// blue), not clamped.
void directional(const Mosaic<float>& mosaic, const BayerLayout& layout, const Region& region, float* out,
                 unsigned threads);

// The same, band by band into a buffer of each worker's own:
// sink(first, rows, data) gets rows [first, first + rows) of the region,
// rows region.width * 3 floats apart, from any worker.
void directional_bands(const Mosaic<float>& mosaic, const BayerLayout& layout, const Region& region,
                       const BandSink& sink, unsigned threads);

}  // namespace dng::demosaic
