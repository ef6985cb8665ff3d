// The lens warps of OpcodeList3 (WarpRectilinear, WarpRectilinear2,
// WarpFisheye): each output pixel sampled where the lens model says it came
// from, by a 4x4 cubic kernel.
#pragma once

#include "opcodes/ImageView.h"
#include "opcodes/OpcodeList.h"
#include "opcodes/PixelMaps.h"

namespace dng::opcodes {

// Applies a warp opcode to a float image; false for any other opcode.
// Throws FormatError when its planes do not fit the image's.
bool apply_warp(const Opcode& op, ImageView<float>& image, const ApplyContext& context, const std::string& where);

}  // namespace dng::opcodes
