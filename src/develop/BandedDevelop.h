// A Bayer mosaic to the rendered picture band by band: each worker
// demosaics a band of rows and renders it straight into the output, so no
// demosaiced image is held beyond one band per worker.
#pragma once

#include <cstdint>

#include "colour/RenderPixels.h"
#include "demosaic/BayerLayout.h"

namespace dng::develop {

enum class Demosaic { bilinear, directional };

// The region of the mosaic demosaiced and rendered into out, laid out as
// colour::render() writes a region-sized image in this orientation.
void demosaic_and_render(const demosaic::Mosaic<float>& mosaic, const demosaic::BayerLayout& layout,
                         const demosaic::Region& region, Demosaic method, const colour::RenderSteps& steps,
                         unsigned orientation, float* out, unsigned threads);
void demosaic_and_render(const demosaic::Mosaic<float>& mosaic, const demosaic::BayerLayout& layout,
                         const demosaic::Region& region, Demosaic method, const colour::RenderSteps& steps,
                         unsigned orientation, uint16_t* out, unsigned threads);
void demosaic_and_render(const demosaic::Mosaic<float>& mosaic, const demosaic::BayerLayout& layout,
                         const demosaic::Region& region, Demosaic method, const colour::RenderSteps& steps,
                         unsigned orientation, uint8_t* out, unsigned threads);

}  // namespace dng::develop
