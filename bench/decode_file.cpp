// Parses DNG files with the C++ core alone, for profilers, instruction counts
// and thread checkers:
//   decode_file [-n RUNS] [-t THREADS] FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "dng/ParseDng.h"

int main(int argc, char** argv) {
  int runs = 1;
  int first = 1;
  dng::ParseOptions options;
  while (argc > first + 1 && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-n") == 0) runs = std::atoi(argv[first + 1]);
    if (std::strcmp(argv[first], "-t") == 0) options.threads = static_cast<unsigned>(std::atoi(argv[first + 1]));
    first += 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      try {
        const dng::DngImage image = dng::parse_dng_file(argv[i], options);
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
