/*
 * Two Python calls make a small float32 picture by area resampling, one from an interleaved image,
 * the other from the 2x2 cells of a mosaic, with three channels out. Each first checks that its
 * input has the memory layout the resampler reads through a bare pointer, then allocates the
 * result with plain_array. Only then is the interpreter lock released and the work handed to the
 * threads, so Python objects must be used before that point.
 */
#include "module/ResampleCalls.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "module/PlainArray.h"
#include "demosaic/BayerLayout.h"
#include "resample/AreaResample.h"

namespace py = pybind11;

namespace dng {
namespace {

// plain_array accepts a dimension of 0, so an empty output has to be refused here.
void check_size(uint64_t width, uint64_t height) {
  if (width < 1 || height < 1) throw std::invalid_argument("the output must be 1 pixel wide and high at least");
}

// image: float32 (H, W, C) with contiguous pixels (a crop of a larger image is fine).
py::array area_resample_call(const py::array& image, uint64_t width, uint64_t height, unsigned threads) {
  // Only the row stride may differ from a packed array's: a crop 100 pixels wide from a 400 pixel
  // wide RGB image has strides (4800, 12, 4) and becomes a stride of 1200 floats. A flipped image
  // has a negative row stride, which the unsigned arithmetic below could not follow.
  if (!image.dtype().is(py::dtype::of<float>()) || image.ndim() != 3 || image.shape(2) < 1 ||
      image.strides(2) != 4 || image.strides(1) != 4 * image.shape(2) || image.strides(0) % 4 != 0 ||
      image.strides(0) < 0)
    throw std::invalid_argument("the image must be float32 (H, W, C) with contiguous pixels");
  const auto h = static_cast<uint64_t>(image.shape(0)), w = static_cast<uint64_t>(image.shape(1));
  const auto channels = static_cast<unsigned>(image.shape(2));
  if (w < 1 || h < 1) throw std::invalid_argument("the image has no pixels");
  check_size(width, height);
  const auto* data = static_cast<const float*>(image.data());
  const auto stride = static_cast<uint64_t>(image.strides(0) / 4);
  auto out = plain_array<float>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width),
                                 static_cast<py::ssize_t>(channels)});
  float* o = out.mutable_data();
  // Declared after out, so destroyed before it: the lock is held again when out's handle goes.
  py::gil_scoped_release release;
  // The callback returns a pointer into the input itself, so its float* argument stays unused and
  // no row is copied.
  resample::area_resample(w, h, channels, [&](uint64_t y, float*) { return data + y * stride; }, o, width, height,
                          threads);
  return out;
}

// mosaic: float32 (H, W), C-contiguous; cells: (left, top, width, height) of
// the 2x2 cells to use; pattern: the colour (0, 1, 2) of each cell site.
py::array bin_resample_call(const py::array& mosaic, const std::array<unsigned, 4>& pattern,
                            const std::array<uint64_t, 4>& cells, uint64_t width, uint64_t height, unsigned threads) {
  if (!py::isinstance<CArray<float>>(mosaic) || !mosaic.dtype().is(py::dtype::of<float>()) || mosaic.ndim() != 2 ||
      (mosaic.flags() & py::array::c_style) == 0)
    throw std::invalid_argument("the mosaic must be a C-contiguous float32 (H, W) array");
  // The same refusal as the full-size demosaic's for a cell that is not Bayer.
  std::array<uint8_t, 4> sites{};
  // Clamped before narrowing: 256 would otherwise wrap to 0 and pass for a colour. bayer_layout is
  // then called only for what it throws.
  for (size_t k = 0; k < 4; ++k) sites[k] = static_cast<uint8_t>(std::min(pattern[k], 255u));
  demosaic::bayer_layout(sites);
  const auto [left, top, cw, ch] = cells;
  // The halves round down, so an odd last row or column belongs to no cell: a mosaic 5 wide has 2
  // cells across, and left 1 with width 1 is the last that fits.
  if (cw < 1 || ch < 1 || left + cw > static_cast<uint64_t>(mosaic.shape(1)) / 2 ||
      top + ch > static_cast<uint64_t>(mosaic.shape(0)) / 2)
    throw std::invalid_argument("the cells lie outside the mosaic");
  check_size(width, height);
  resample::Cells c;
  c.mosaic = static_cast<const float*>(mosaic.data());
  // Counted in samples, not cells. It equals the width only because the array was checked to be
  // C-contiguous.
  c.stride = static_cast<uint64_t>(mosaic.shape(1));
  c.left = left, c.top = top, c.width = cw, c.height = ch;
  for (unsigned k = 0; k < 4; ++k) c.pattern[k] = pattern[k];
  auto out = plain_array<float>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{3}});
  float* o = out.mutable_data();
  py::gil_scoped_release release;
  resample::bin_area_resample(c, o, width, height, threads);
  return out;
}

}  // namespace

void add_resample_calls(py::module_& m) {
  m.def("area_resample", &area_resample_call, py::arg("image"), py::arg("width"), py::arg("height"),
        py::arg("threads"));
  m.def("bin_resample", &bin_resample_call, py::arg("mosaic"), py::arg("pattern"), py::arg("cells"),
        py::arg("width"), py::arg("height"), py::arg("threads"));
}

}  // namespace dng
