#include "pixels/LjpegDecoder.h"

#include <cstring>
#include <vector>

#include "pixels/BitReader.h"
#include "pixels/LjpegHeaders.h"
#include "pixels/LjpegScan.h"

namespace dng {
namespace {

// Collects a scan into an LjpegImage, writing rows in place.
class ImageSink final : public LjpegRowSink {
 public:
  explicit ImageSink(LjpegImage& image) : image_(image) {}

  void begin(const LjpegFrame& f) override {
    image_.width = f.width;
    image_.height = f.height;
    image_.components = f.components;
    image_.precision = f.precision;
    row_ = static_cast<size_t>(f.width) * static_cast<size_t>(f.components);
    image_.samples.assign(row_ * static_cast<size_t>(f.height), 0);
  }
  uint16_t* direct_row(int32_t y) override { return image_.samples.data() + row_ * static_cast<size_t>(y); }
  void put_row(int32_t y, const uint16_t* samples) override {
    std::memcpy(image_.samples.data() + row_ * static_cast<size_t>(y), samples, row_ * sizeof(uint16_t));
  }

 private:
  LjpegImage& image_;
  size_t row_ = 0;
};

}  // namespace

void LjpegDecoder::decode_in_place(uint8_t* data, size_t len, LjpegRowSink& sink) {
  const LjpegHeaders h = parse_ljpeg_headers(data, len, tables_);
  uint8_t* entropy = data + h.data_begin;
  const size_t clean = destuff_entropy_data(entropy, len - h.data_begin);
  std::memset(entropy + clean, 0, BitReader::kPadding);
  decode_ljpeg_scan(h, tables_, entropy, clean, sink);
}

LjpegImage decode_ljpeg(const uint8_t* data, size_t len) {
  std::vector<uint8_t> buffer(data, data + len);
  buffer.resize(len + LjpegDecoder::kPadding);
  LjpegImage image;
  ImageSink sink(image);
  LjpegDecoder().decode_in_place(buffer.data(), len, sink);
  return image;
}

}  // namespace dng
