// The whole parse, through a file path as the module uses it: the input is
// written to an in-memory file and opened by name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>

#include "dng/ParseDng.h"

namespace {

// Images past this many samples fail as if memory ran out, so that inputs
// claiming gigapixels are not mistaken for leaks or hangs.
constexpr uint64_t kMaxSamples = uint64_t{16} << 20;

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("dng", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write_all(fd, data, size)) {
    const dng::SampleAllocator allocator = [](uint32_t, uint32_t, uint16_t, uint64_t count) {
      if (count > kMaxSamples) throw std::bad_alloc();
      return dng::SampleBuffer(count);
    };
    try {
      const dng::DngImage image = dng::parse_dng("/proc/self/fd/" + std::to_string(fd), &allocator);
      // Touch every sample so that a short buffer shows.
      uint32_t sum = 0;
      for (size_t i = 0; i < image.raw.size(); ++i) sum += image.raw.data()[i];
      (void)sum;
    } catch (const std::exception&) {
      // Every failure is an exception with a message; only crashes count.
    }
  }
  ::close(fd);
  return 0;
}
