// Opcodes that map each visited sample on its own: MapTable, MapPolynomial,
// DeltaPer*/ScalePer* and GainMap, on 16-bit codes or float samples, with
// the reference implementation's value domains and rounding.
#pragma once

#include <functional>

#include "opcodes/ImageView.h"
#include "opcodes/OpcodeList.h"

namespace dng::opcodes {

struct ApplyContext {
  // The list acts on stored codes (OpcodeList1): MapPolynomial's
  // coefficients then act on the codes themselves.
  bool stored_codes = false;
  // Float samples are held in the ranges the reference holds them in
  // ([-1, 1] after a map, at most 1 after a gain); off, they run free.
  bool clip = true;
  // One 16-bit code in float samples: the unit of Delta values.
  float code_unit = 1.0f / 65535.0f;
  // DefaultScaleH / DefaultScaleV: vertical distances of the radial opcodes divide by it.
  double pixel_aspect = 1.0;
  // The lens warps are applied (to the demosaiced float image only).
  bool warps = false;
  // Size of the file the list came from: bounds what the list may cost (0: unknown).
  uint64_t file_bytes = 0;
  // Runs body(first, end) over rows [0, n) split as it likes, threads
  // perhaps; one call over all rows when empty. Rows of these opcodes are
  // independent.
  std::function<void(uint64_t n, const std::function<void(uint64_t, uint64_t)>& body)> for_rows;

  void rows(uint64_t n, const std::function<void(uint64_t, uint64_t)>& body) const {
    if (for_rows)
      for_rows(n, body);
    else
      body(0, n);
  }
};

// Applies the opcode to image rows [first, end); rows are independent.
using RowKernel = std::function<void(uint64_t first, uint64_t end)>;

// The kernel of a MapTable, MapPolynomial, Delta/ScalePer*, GainMap or FixVignetteRadial,
// prepared for this image (its tables built once); empty for other opcodes.
template <class T>
RowKernel row_kernel(const Opcode& op, const ImageView<T>& image, const ApplyContext& context);

}  // namespace dng::opcodes
