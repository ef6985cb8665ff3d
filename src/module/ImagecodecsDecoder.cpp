#include "module/ImagecodecsDecoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace dng {
namespace {

constexpr uint32_t kJpegXl = 52546;

// A decoded array kept alive while its rows are placed without the lock;
// let go under the lock, whichever way the placing ends.
class DecodedSamples {
 public:
  DecodedSamples() = default;
  DecodedSamples(const DecodedSamples&) = delete;
  DecodedSamples& operator=(const DecodedSamples&) = delete;
  ~DecodedSamples() {
    if (!array_) return;
    py::gil_scoped_acquire gil;
    array_ = py::object();
  }
  void hold(py::array_t<uint16_t, py::array::c_style | py::array::forcecast> a) {
    data_ = a.data();
    array_ = std::move(a);
  }
  const uint16_t* data() const { return data_; }

 private:
  py::object array_;
  const uint16_t* data_ = nullptr;
};

// The codec's own words: its exception's type and message, without the
// traceback, which names paths of this machine and differs from thread to thread.
std::string codec_message(const py::error_already_set& e) {
  const std::string type = py::str(e.type().attr("__name__"));
  const std::string text = py::str(e.value());
  return text.empty() ? type : type + ": " + text;
}

}  // namespace

bool ImagecodecsDecoder::handles(uint32_t compression) const {
  return compression == 7 || compression == 34892 || compression == kJpegXl;
}

void ImagecodecsDecoder::decode(uint32_t compression, const uint8_t* data, size_t len, RowSink& sink) const {
  std::string error;
  FrameGeometry f;
  DecodedSamples decoded;
  {
    py::gil_scoped_acquire gil;
    try {
      const py::module_ codecs = py::module_::import("imagecodecs");
      const py::memoryview bytes = py::memoryview::from_memory(data, static_cast<py::ssize_t>(len));
      // One thread per chunk, like the core's own decoders.
      const py::array frame = compression == kJpegXl ? codecs.attr("jpegxl_decode")(bytes, py::arg("numthreads") = 1)
                                                     : codecs.attr("jpeg8_decode")(bytes);
      const int bits = frame.dtype().itemsize() == 1 ? 8 : 16;
      auto wide = py::array_t<uint16_t, py::array::c_style | py::array::forcecast>::ensure(frame);
      if (!wide || wide.ndim() < 2 || wide.ndim() > 3) throw std::runtime_error("not an image of samples");
      f.height = static_cast<int32_t>(wide.shape(0));
      f.width = static_cast<int32_t>(wide.shape(1));
      f.components = wide.ndim() == 3 ? static_cast<int32_t>(wide.shape(2)) : 1;
      f.precision = bits;
      decoded.hold(std::move(wide));
    } catch (py::error_already_set& e) {
      error = e.matches(PyExc_ImportError) ? "imagecodecs is not installed (pip install imagecodecs)" : codec_message(e);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!error.empty()) throw std::runtime_error(error);
  // Placed without the lock: the array stays alive, and nothing else owns it.
  sink.begin(f);
  const size_t row = static_cast<size_t>(f.width) * static_cast<size_t>(f.components);
  for (int32_t y = 0; y < f.height; ++y) sink.put_row(y, decoded.data() + row * static_cast<size_t>(y));
}

bool ImagecodecsDecoder::decode_into(uint32_t compression, const uint8_t* data, size_t len, uint16_t* dest,
                                     uint64_t width, uint64_t height, uint64_t components, unsigned threads) const {
  if (compression != kJpegXl) return false;
  py::gil_scoped_acquire gil;
  try {
    const py::module_ codecs = py::module_::import("imagecodecs");
    const py::memoryview bytes = py::memoryview::from_memory(data, static_cast<py::ssize_t>(len));
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
    if (components > 1) shape.push_back(static_cast<py::ssize_t>(components));
    // A view of the image: the capsule owns nothing, the image outlives the call.
    const py::capsule none(dest, [](void*) {});
    py::array_t<uint16_t> out(shape, dest, none);
    const unsigned n = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
    codecs.attr("jpegxl_decode")(bytes, py::arg("numthreads") = n, py::arg("out") = out);
    return true;
  } catch (py::error_already_set&) {
    return false;  // another frame or sample type: decode() says what is wrong
  }
}

}  // namespace dng
