// Parses DNG files with the C++ core alone, for profilers and instruction counts:
//   decode_file [-n RUNS] FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "dng/ParseDng.h"

int main(int argc, char** argv) {
  int runs = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    runs = std::atoi(argv[2]);
    first = 3;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      try {
        const dng::DngImage image = dng::parse_dng_file(argv[i]);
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
