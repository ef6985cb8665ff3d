/*
 * Picks the instruction set for the row kernels from what the CPU supports and an optional
 * process-wide request, which can change between calls.
 */
#include <atomic>

#include "colour/DisplayRows.h"

namespace dng::colour {
namespace {

// -1: chosen by CPU.
std::atomic<int> asked{-1};

}  // namespace

Simd widest_simd() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  // All four AVX-512 subsets are required; a CPU with only some of them drops to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    return Simd::avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Simd::avx2;
#endif
  return Simd::baseline;
}

Simd simd_level() {
  // The CPU is queried once, on the first call.
  static const Simd widest = widest_simd();
  const int a = asked.load(std::memory_order_relaxed);
  // Relies on the enumerators running from narrowest to widest: asking for avx512 on an AVX2
  // machine yields avx2.
  return a < 0 ? widest : std::min(static_cast<Simd>(a), widest);
}

void set_simd_level(Simd level) { asked.store(static_cast<int>(level), std::memory_order_relaxed); }
void set_simd_automatic() { asked.store(-1, std::memory_order_relaxed); }

const char* simd_name(Simd level) {
  switch (level) {
    case Simd::scalar: return "scalar";
    case Simd::baseline: return "baseline";
    case Simd::avx2: return "avx2";
    case Simd::avx512: return "avx512";
  }
  return "scalar";
}

}  // namespace dng::colour
