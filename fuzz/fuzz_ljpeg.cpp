// The lossless-JPEG decoder on raw bytes, rows checked as they come.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "pixels/LjpegDecoder.h"

namespace {

class CheckingSink final : public dng::RowSink {
 public:
  void begin(const dng::FrameGeometry& f) override {
    row_ = static_cast<size_t>(f.width) * static_cast<size_t>(f.components);
    // Huge frames decode from zero bits for ever; the assembly bounds them.
    if (row_ * static_cast<size_t>(f.height) > (size_t{4} << 20)) throw std::runtime_error("frame too large");
    rows_.assign(row_ * 2, 0);
  }
  uint16_t* direct_row(int32_t y) override { return rows_.data() + (y & 1) * row_; }
  // Reading the row's last sample makes a short row show under ASan.
  void put_row(int32_t, const uint16_t* s) override { sum_ += row_ ? s[row_ - 1] : 0; }

 private:
  size_t row_ = 0;
  std::vector<uint16_t> rows_;
  uint32_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the stream shows under ASan.
  const std::vector<uint8_t> stream(data, data + size);
  try {
    dng::LjpegDecoder decoder;
    CheckingSink sink;
    decoder.decode(stream.data(), stream.size(), sink);
  } catch (const std::exception&) {
  }
  return 0;
}
