// The _dng extension module: two entry points over the parser.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "dng/ParseDng.h"
#include "module/MetadataDict.h"
#include "module/RawArray.h"

namespace py = pybind11;

namespace {

// Other Python threads run while a file is read and decoded; the lock is
// taken back before any Python object is made.
dng::DngImage parse_without_gil(const std::string& path, dng::NumpySamples& samples) {
  const dng::SampleAllocator allocator = [&samples](uint32_t w, uint32_t h, uint16_t planes, uint64_t count) {
    return samples.allocate(w, h, planes, count);
  };
  dng::ParseOptions options;
  options.allocator = &allocator;
  py::gil_scoped_release release;
  return dng::parse_dng_file(path, options);
}

py::dict load_dng(const std::string& path) {
  dng::NumpySamples samples;
  const dng::DngImage image = parse_without_gil(path, samples);
  return dng::build_metadata_dict(image, samples.array_for(image));
}

py::array_t<uint16_t> load_dng_raw_only(const std::string& path) {
  dng::NumpySamples samples;
  const dng::DngImage image = parse_without_gil(path, samples);
  return samples.array_for(image);
}

}  // namespace

PYBIND11_MODULE(_dng, m) {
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
