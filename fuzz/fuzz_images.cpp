// The image directory: every image of a file listed (SubIFDs at any depth,
// repeated, cyclic), then each of the first few read in place of the raw
// image, on one thread or several (the input's last bit chooses).
#include <cstdint>
#include <exception>
#include <new>

#include "dng/ParseDng.h"
#include "io/MemorySource.h"

namespace {

constexpr uint64_t kMaxSamples = uint64_t{16} << 20;
constexpr int64_t kImagesRead = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const dng::SampleAllocator allocator = [](uint32_t, uint32_t, uint16_t, uint64_t count, dng::SampleKind) {
    if (count > kMaxSamples) throw std::bad_alloc();
    return dng::SampleBuffer(count);
  };
  dng::ParseOptions options = dng::ParseOptions::wide();
  options.allocator = &allocator;
  options.threads = size > 0 && (data[size - 1] & 1u) ? 3 : 1;
  const dng::MemorySource source(data, size);
  size_t listed = 0;
  try {
    options.list_images = true;
    listed = dng::parse_dng(source, options).directory.size();
  } catch (const std::exception&) {
    return 0;
  }
  options.list_images = false;
  for (int64_t i = 0; i < kImagesRead && static_cast<size_t>(i) < listed; ++i) {
    options.image_index = i;
    try {
      const dng::DngImage image = dng::parse_dng(source, options);
      uint32_t sum = 0;  // touch every sample so that a short buffer shows
      for (size_t k = 0; k < image.raw.size(); ++k) sum += image.raw.data()[k];
      (void)sum;
    } catch (const std::exception&) {
      // every failure is an exception with a message; only crashes count
    }
  }
  return 0;
}
