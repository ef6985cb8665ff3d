// Rows of an image worked on in bands, on the call's threads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dng/ParallelDecode.h"

namespace dng {

// f(y0, y1) over [0, n) in bands of 64 rows; one call when one thread would do.
template <class F>
void for_rows(uint64_t n, unsigned threads, F&& f) {
  constexpr size_t kBand = 64;
  const size_t bands = static_cast<size_t>((n + kBand - 1) / kBand);
  if (std::min<size_t>(thread_count(threads), bands) < 2) {
    f(uint64_t{0}, n);
    return;
  }
  run_on_threads(bands, threads, [&]() -> ChunkTask {
    return [&](size_t first, size_t end, size_t&) {
      f(static_cast<uint64_t>(first) * kBand, std::min<uint64_t>(static_cast<uint64_t>(end) * kBand, n));
    };
  });
}

}  // namespace dng
