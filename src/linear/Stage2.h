// The linear raw image ("stage 2"): stored samples, OpcodeList1, the active
// area, the linearization table, black levels and white level, then
// OpcodeList2 — in the reference implementation's order and rounding.
#pragma once

#include <cstdint>
#include <functional>

#include "dng/DngImage.h"

namespace dng {

struct LinearOptions {
  bool opcodes = true;   // apply OpcodeList1 and OpcodeList2
  bool clip = true;      // float results held in [0, 1]
  bool as_float = true;  // float32 without 16-bit steps; else the reference's 16-bit image
  unsigned threads = 1;  // 0: one per core
};

// Memory for the result: width x height x planes samples of 4 bytes
// (float) or 2 (16-bit), zeroed or not.
using LinearAllocator = std::function<void*(uint64_t width, uint64_t height, uint64_t planes)>;

struct LinearShape {
  uint64_t width = 0, height = 0, planes = 1;
};

// image holds the stored samples (stage 1), which OpcodeList1 changes in
// place. Throws FormatError or UnsupportedError naming what cannot be done.
LinearShape linearize(DngImage& image, const LinearOptions& options, const LinearAllocator& allocate);

}  // namespace dng
