// FixBadPixelsConstant and FixBadPixelsList on a one-plane CFA image: each
// bad sample is estimated from same-colour neighbours as the reference
// implementation does (Bayer phase 0 = GRBG, 1 = RGGB, 2 = BGGR, 3 = GBRG).
#pragma once

#include "opcodes/ImageView.h"
#include "opcodes/OpcodeList.h"

namespace dng::opcodes {

// The image must have one plane. Float samples are compared and averaged as
// the 16-bit codes they stand for, without rounding the averages.
template <class T>
void fix_bad_pixels_constant(const FixBadPixelsConstant& op, const ImageView<T>& image);
template <class T>
void fix_bad_pixels_list(const FixBadPixelsList& op, const ImageView<T>& image);

}  // namespace dng::opcodes
