/*
 * Both calls pass their parser as a lambda to one helper, which sets the caller's NumpySamples as
 * the allocator and drops the interpreter lock for the length of the parse.
 */
#include "module/ParseCall.h"

#include <pybind11/pybind11.h>

#include "io/FileSource.h"

namespace py = pybind11;

namespace dng {
namespace {

template <class Parse>
DngImage without_gil(NumpySamples& samples, ParseOptions& options, Parse parse) {
  const SampleAllocator allocator = [&samples](uint32_t w, uint32_t h, uint16_t planes, uint64_t count,
                                                        SampleKind kind) {
    return samples.allocate(w, h, planes, count, kind);
  };
  // Points to a local, so it holds only until parse returns. The lambdas capture options by
  // reference and so see it.
  options.allocator = &allocator;
  py::gil_scoped_release release;
  return parse();
}

}  // namespace

DngImage parse_file_without_gil(const std::string& path, NumpySamples& samples, ParseOptions options) {
  return without_gil(samples, options, [&] { return parse_dng_file(path, options); });
}

DngImage parse_source_without_gil(const ByteSource& source, NumpySamples& samples, ParseOptions options) {
  return without_gil(samples, options, [&] { return parse_dng(source, options); });
}

}  // namespace dng
