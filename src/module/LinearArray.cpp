/*
 * Runs parse and linearize with the interpreter lock released and returns the array the result was
 * written into. Two callbacks supply memory on the way: one for the stored samples, one for the
 * result, whose shape is known only once linearize asks for it. LinearOutput keeps the result
 * array between that request and the return.
 */
#include "module/LinearArray.h"

#include <pybind11/numpy.h>

#include "module/RawArray.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace dng {
namespace {

// Hands out the result's memory: a new array, or the caller's.
class LinearOutput {
 public:
  LinearOutput(py::object out, bool as_float) : out_(std::move(out)), as_float_(as_float) {}

  // Runs inside linearize, where the lock is released, so it takes the lock before touching
  // Python. One plane gives two axes: 4000 wide by 3000 high is (3000, 4000), and with 3 planes
  // (3000, 4000, 3).
  void* allocate(uint64_t width, uint64_t height, uint64_t planes) {
    py::gil_scoped_acquire gil;
    std::vector<py::ssize_t> dims{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
    if (planes >= 2) dims.push_back(static_cast<py::ssize_t>(planes));
    py::array a;
    if (!out_.is_none()) {
      // Borrowed without a type check: out must already be known to be an array.
      a = py::reinterpret_borrow<py::array>(out_);
      if (static_cast<size_t>(a.ndim()) != dims.size() || !std::equal(dims.begin(), dims.end(), a.shape())) {
        std::string s = "(";
        for (size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
        throw std::invalid_argument("out has the wrong shape for this image: " + s + ") needed");
      }
    } else if (as_float_) {
      a = py::array_t<float>(dims);
    } else {
      a = py::array_t<uint16_t>(dims);
    }
    // This reference keeps the memory alive after the local array goes.
    array_ = a;
    return a.mutable_data();
  }

  py::object array() const { return array_; }

 private:
  py::object out_;
  bool as_float_;
  py::object array_;
};

}  // namespace

py::object linear_array(const std::function<DngImage(const ParseOptions&)>& parse, ParseOptions options,
                        const LinearOptions& linear, const py::object& out) {
  LinearOutput output(out, linear.as_float);
  // The stored samples in a NumPy array of their own, as load_raw decodes
  // them: its memory comes in huge pages where the system has them.
  NumpySamples stored;
  const SampleAllocator allocator = [&stored](uint32_t w, uint32_t h, uint16_t planes, uint64_t count,
                                                 SampleKind kind) {
    return stored.allocate(w, h, planes, count, kind);
  };
  options.allocator = &allocator;
  options.read_samples = true;
  {
    // output and stored live outside this block, so their Python references are dropped with the
    // lock held again, after image is gone.
    py::gil_scoped_release release;
    DngImage image = parse(options);
    linearize(image, linear,
              [&output](uint64_t w, uint64_t h, uint64_t planes) { return output.allocate(w, h, planes); });
  }
  return output.array();
}

}  // namespace dng
