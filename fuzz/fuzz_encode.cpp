// The lossless-JPEG encoder on images of any size, depth and component
// count taken from the input (the rest are the samples): what it codes
// must decode to exactly the samples given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoders/LjpegEncoder.h"
#include "pixels/LjpegDecoder.h"

namespace {

// Keeps every row the decoder hands over.
class KeepingSink final : public dng::RowSink {
 public:
  void begin(const dng::FrameGeometry& f) override {
    frame = f;
    samples.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.components) * static_cast<size_t>(f.height), 0);
  }
  void put_row(int32_t y, const uint16_t* row) override {
    const size_t n = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.components);
    std::memcpy(samples.data() + static_cast<size_t>(y) * n, row, n * sizeof(uint16_t));
  }
  dng::FrameGeometry frame;
  std::vector<uint16_t> samples;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t cols = 1 + data[0] % 48, rows = 1 + data[1] % 48, components = 1 + data[2] % 4;
  const uint32_t precision = 2 + data[3] % 15;
  std::vector<uint16_t> samples(size_t{cols} * rows * components);
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t at = 4 + 2 * i;
    const auto v = static_cast<uint32_t>(at + 1 < size ? size_t{data[at]} << 8 | data[at + 1] : (i * 2654435761u) >> 7);
    samples[i] = static_cast<uint16_t>(v & ((1u << precision) - 1));
  }
  const std::vector<uint8_t> stream = dng::encoders::encode_ljpeg(samples.data(), cols, rows, components, precision);
  KeepingSink sink;
  dng::LjpegDecoder decoder;
  decoder.decode({stream.data(), stream.size(), sink});
  if (sink.frame.width != static_cast<int32_t>(cols) || sink.frame.height != static_cast<int32_t>(rows) ||
      sink.frame.components != static_cast<int32_t>(components) || sink.samples != samples)
    std::abort();
  return 0;
}
