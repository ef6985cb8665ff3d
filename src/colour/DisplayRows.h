// The display steps over a row of pixels at a time, several pixels per
// instruction: one source compiled for each instruction set, the widest the
// CPU has chosen when the program runs.
#pragma once

#include <cstdint>

#include "colour/DisplayPixel.h"

namespace dng::colour {

// What renders the display look: the per-pixel form (the reference), or the
// row kernels built for the baseline (SSE2 on x86-64), AVX2 or AVX-512.
enum class Simd { scalar, baseline, avx2, avx512 };

// The level in use: the widest this CPU runs unless one was asked for.
Simd simd_level();
// Asks for a level (a wider one than the CPU has falls back to what it
// has); `automatic` restores the choice by CPU.
void set_simd_level(Simd level);
void set_simd_automatic();
const char* simd_name(Simd level);
Simd widest_simd();

// Pixels [0, width) of one source row (3 floats each) through the display
// steps (HDR excluded) to out[j * step .. + 2]; `row` what they need of the
// row.
#define DNG_DISPLAY_ROW_KERNELS                                                                          \
  void display_row(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row, \
                   float* out, int64_t step);                                                            \
  void display_row(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row, \
                   uint16_t* out, int64_t step);                                                         \
  void display_row(const DisplayPixel& d, const float* src, uint64_t width, const RowContext& row, \
                   uint8_t* out, int64_t step);
namespace baseline { DNG_DISPLAY_ROW_KERNELS }
namespace avx2 { DNG_DISPLAY_ROW_KERNELS }
namespace avx512 { DNG_DISPLAY_ROW_KERNELS }
#undef DNG_DISPLAY_ROW_KERNELS

}  // namespace dng::colour
