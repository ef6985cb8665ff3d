// Applies an opcode list to an image in order, as the reference does for a
// full render: opcodes for a newer DNG version, unknown ones and those that
// cannot act on this image are skipped when optional and fail otherwise.
#pragma once

#include <string>

#include "opcodes/ImageView.h"
#include "opcodes/OpcodeList.h"
#include "opcodes/PixelMaps.h"

namespace dng::opcodes {

// The DNG version this reader implements; an opcode asking for more is
// not understood.
constexpr uint32_t kReaderVersion = 0x01070100;

// Applies list to image (TrimBounds narrows the view). list_name names the
// list in errors: "OpcodeList2: opcode 3 (WarpFisheye) cannot be applied ...".
// Throws UnsupportedError or FormatError.
template <class T>
void apply_opcode_list(const OpcodeList& list, ImageView<T>& image, const ApplyContext& context,
                       const std::string& list_name);

}  // namespace dng::opcodes
