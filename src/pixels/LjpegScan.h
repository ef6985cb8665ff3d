// Entropy decoding and prediction of one lossless-JPEG scan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/HuffmanTable.h"
#include "pixels/LjpegHeaders.h"
#include "pixels/RowSink.h"

namespace dng {

// clean: destuffed entropy-coded data followed by BitReader::kPadding zeros.
void decode_ljpeg_scan(const LjpegHeaders& headers, const HuffmanTableSet& tables,
                       const uint8_t* clean, size_t clean_len, RowSink& sink);

}  // namespace dng
