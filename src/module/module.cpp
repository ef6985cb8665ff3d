// The _dng extension module: two entry points over the parser, with the
// fixed contract (the default parse options).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "io/Errors.h"
#include "module/MetadataDict.h"
#include "module/ParseCall.h"
#include "module/PathArgument.h"
#include "module/RawArray.h"
#include "module/Text.h"

namespace py = pybind11;

namespace {

py::dict load_dng(const dng::FsPath& path) {
  dng::NumpySamples samples;
  const dng::DngImage image = dng::parse_file_without_gil(path.bytes, samples, {});
  return dng::build_metadata_dict(image, samples.array_for(image));
}

py::array_t<uint16_t> load_dng_raw_only(const dng::FsPath& path) {
  dng::NumpySamples samples;
  const dng::DngImage image = dng::parse_file_without_gil(path.bytes, samples, {});
  return py::reinterpret_borrow<py::array_t<uint16_t>>(samples.array_for(image));
}

}  // namespace

PYBIND11_MODULE(_dng, m) {
  // The path in "Cannot open file: ..." may hold bytes that are not UTF-8:
  // still a RuntimeError, those bytes escaped.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const dng::OpenError& e) {
      PyErr_SetObject(PyExc_RuntimeError, dng::escaped_text(e.what()).ptr());
    }
  });
  m.doc() = "DNG parser for Halcrest project (multi-vendor: DJI, Apple ProRAW)";
  m.def("load_dng", &load_dng, py::arg("path"),
        "Parse a DNG file and return a dict of metadata + raw pixel array.\n\n"
        "Args:\n"
        "    path: Path to the .dng file.\n\n"
        "Returns:\n"
        "    dict with keys: raw (HxW uint16), width, height, bits_per_sample,\n"
        "    compression, cfa_pattern, black_level, white_level, color_matrix_1/2,\n"
        "    as_shot_neutral, active_area, noise_profile, exposure metadata, etc.");
  m.def("load_dng_raw_only", &load_dng_raw_only, py::arg("path"),
        "Parse a DNG file and return only the raw pixel array.\n"
        "For CFA data: (H, W) uint16.\n"
        "For LinearRaw data: (H, W, C) uint16.");
  m.attr("__version__") = DNG_VERSION;
}
