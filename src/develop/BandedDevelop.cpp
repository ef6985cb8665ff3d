/*
 * Joins demosaicing to rendering without an intermediate image. The public overloads differ only
 * in output sample type and forward to one template, which sets up a renderer for the region and a
 * sink that renders each band as the demosaicer delivers it.
 */
#include "develop/BandedDevelop.h"

#include "demosaic/Bilinear.h"
#include "demosaic/Directional.h"

namespace dng::develop {
namespace {

template <class T>
void run(const demosaic::Mosaic<float>& m, const demosaic::BayerLayout& layout, const demosaic::Region& region,
         Demosaic method, const colour::RenderSteps& steps, unsigned orientation, T* out, unsigned threads) {
  // Sized by the region, not the mosaic, because the bands that arrive are numbered from the
  // region's first row. The one renderer serves every band, whichever worker made it.
  const colour::RenderBands render(steps, region.width, region.height, orientation);
  const demosaic::BandSink sink = [&](uint64_t first, uint64_t rows, const float* data) {
    // The view borrows the demosaicer's buffer, which is reused for later rows, so it holds only
    // for this call. Rows are packed, hence a stride of region.width * 3 floats; first tells the
    // renderer where the band belongs in the whole picture.
    render.rows(colour::RgbView{data, region.width, rows, region.width * 3}, first, out);
  };
  if (method == Demosaic::bilinear) demosaic::bilinear_bands(m, layout, region, sink, threads);
  else demosaic::directional_bands(m, layout, region, sink, threads);
}

}  // namespace

void demosaic_and_render(const demosaic::Mosaic<float>& m, const demosaic::BayerLayout& layout,
                         const demosaic::Region& region, Demosaic method, const colour::RenderSteps& steps,
                         unsigned orientation, float* out, unsigned threads) {
  run(m, layout, region, method, steps, orientation, out, threads);
}
void demosaic_and_render(const demosaic::Mosaic<float>& m, const demosaic::BayerLayout& layout,
                         const demosaic::Region& region, Demosaic method, const colour::RenderSteps& steps,
                         unsigned orientation, uint16_t* out, unsigned threads) {
  run(m, layout, region, method, steps, orientation, out, threads);
}
void demosaic_and_render(const demosaic::Mosaic<float>& m, const demosaic::BayerLayout& layout,
                         const demosaic::Region& region, Demosaic method, const colour::RenderSteps& steps,
                         unsigned orientation, uint8_t* out, unsigned threads) {
  run(m, layout, region, method, steps, orientation, out, threads);
}

}  // namespace dng::develop
