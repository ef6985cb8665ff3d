// The whole parse from memory, under the fixed contract or the wide one,
// on one thread or several, and for the wide one the linear image, 16-bit
// or float (the input's last bits choose, so mutations explore every
// combination).
#include <cstdint>
#include <exception>
#include <new>

#include <vector>

#include "dng/ParseDng.h"
#include "io/MemorySource.h"
#include "linear/Stage2.h"

namespace {

// Images past this many samples fail as if memory ran out, so that inputs
// claiming gigapixels are not mistaken for leaks or hangs.
constexpr uint64_t kMaxSamples = uint64_t{16} << 20;

void parse(const uint8_t* data, size_t size, dng::ParseOptions options, bool linear, bool as_float) {
  const dng::SampleAllocator allocator = [](uint32_t, uint32_t, uint16_t, uint64_t count, dng::SampleKind) {
    if (count > kMaxSamples) throw std::bad_alloc();
    return dng::SampleBuffer(count);
  };
  options.allocator = &allocator;
  try {
    const dng::MemorySource source(data, size);
    dng::DngImage image = dng::parse_dng(source, options);
    // Touch every sample so that a short buffer shows.
    uint32_t sum = 0;
    for (size_t i = 0; i < image.raw.size(); ++i) sum += image.raw.data()[i];
    (void)sum;
    if (!linear) return;
    dng::LinearOptions lo;
    lo.as_float = as_float;
    lo.threads = options.threads;
    std::vector<float> out;
    dng::linearize(image, lo, [&out](uint64_t w, uint64_t h, uint64_t planes) -> void* {
      out.assign(w * h * planes, 0.0f);  // room for floats, so 16-bit fits too
      return out.data();
    });
  } catch (const std::exception&) {
    // Every failure is an exception with a message; only crashes count.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  dng::ParseOptions options = (last & 1u) ? dng::ParseOptions::wide() : dng::ParseOptions{};
  options.threads = (last & 2u) ? 3 : 1;
  parse(data, size, options, (last & 1u) && (last & 4u), last & 8u);
  return 0;
}
