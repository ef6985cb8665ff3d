// Parses DNG files with the C++ core alone, for profilers, instruction counts
// and thread checkers:
//   decode_file [-n RUNS] [-t THREADS] [-m] [-r] FILE...
// -m parses from memory (the file read once, before timing); -r decodes every
// run into the same buffer, as a caller passing out= does. With both, the
// time is the decode alone: no file reads, no fresh pages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "dng/ParseDng.h"
#include "io/MemorySource.h"

int main(int argc, char** argv) {
  int runs = 1;
  int first = 1;
  bool memory = false, reuse = false;
  dng::ParseOptions options;
  while (argc > first + 1 && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-m") == 0 || std::strcmp(argv[first], "-r") == 0) {
      (argv[first][1] == 'm' ? memory : reuse) = true;
      first += 1;
      continue;
    }
    if (std::strcmp(argv[first], "-n") == 0) runs = std::atoi(argv[first + 1]);
    if (std::strcmp(argv[first], "-t") == 0) options.threads = static_cast<unsigned>(std::atoi(argv[first + 1]));
    first += 2;
  }
  std::vector<uint16_t> out;
  const dng::SampleAllocator reuse_out = [&out](uint32_t, uint32_t, uint16_t, uint64_t count, dng::SampleKind) {
    out.assign(count, 0);  // zeroed like a fresh buffer, but the pages stay
    return dng::SampleBuffer::borrow(out.data(), out.size());
  };
  if (reuse) options.allocator = &reuse_out;
  int status = 0;
  for (int i = first; i < argc; ++i) {
    std::vector<uint8_t> bytes;
    if (memory) {
      std::ifstream in(argv[i], std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      try {
        const dng::DngImage image = memory ? dng::parse_dng(dng::MemorySource(bytes.data(), bytes.size()), options)
                                           : dng::parse_dng_file(argv[i], options);
        (void)image;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
        status = 1;
        break;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (ms < best) best = ms;
    }
    std::printf("%s: best of %d: %.1f ms\n", argv[i], runs, best);
  }
  return status;
}
