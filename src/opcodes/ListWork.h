// What a list may cost and which parameters it may hold: a list of a few
// kilobytes must not buy minutes of work on a large declared image, and a
// NaN or an infinity in a coefficient must not blank the image in silence.
#pragma once

#include <cstdint>
#include <string>

#include "opcodes/ImageView.h"
#include "opcodes/OpcodeList.h"

namespace dng::opcodes {

// Sample visits a list may spend: this many passes over the image, or this
// many visits per byte of the file, whichever is more. One lens warp costs
// kWarpPasses passes (16 taps a sample); real lists spend a few passes.
constexpr uint64_t kFreePasses = 40;
constexpr uint64_t kVisitsPerFileByte = 1024;
constexpr uint64_t kWarpPasses = 16;

// Throws FormatError naming the list when applying it to a width x height
// image of `planes` planes would cost more than the bound above.
// file_bytes: the size of the file the list came from (0: unknown).
void check_list_work(const OpcodeList& list, uint64_t width, uint64_t height, uint64_t planes, uint64_t file_bytes,
                     const std::string& list_name);

// Every number the opcode computes with is finite (ids without a layout: true).
bool finite_parameters(const Opcode& op);

}  // namespace dng::opcodes
