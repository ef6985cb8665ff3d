// Entropy decoding and prediction of lossless-JPEG scans.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/HuffmanTable.h"
#include "pixels/LjpegHeaders.h"
#include "pixels/RowSink.h"

namespace dng {

struct ScanInput {
  const LjpegHeaders& headers;
  HuffmanTableSet::Slots tables;  // as the scan header found them
  const uint8_t* clean;           // destuffed entropy-coded data...
  size_t clean_len;               // ...followed by scan_padding(headers) zeros
  RowSink& sink;
};

// Zeros the clean data must be followed by: a whole row may be decoded
// without checks and redone with them only if it ran past the end.
size_t scan_padding(const LjpegHeaders& headers);

void decode_ljpeg_scan(const ScanInput& scan);

// Whether two scans can share one loop: same frame, predictor and point
// transform.
bool can_interleave(const LjpegHeaders& a, const LjpegHeaders& b);

// Decodes two such scans row by row in one loop, sample for sample, so the
// CPU overlaps their two chains of dependent table lookups. Each sink gets
// what decode_ljpeg_scan would give it. When either scan fails, what the
// sinks hold and which error comes out are unspecified: a caller that needs
// the one-by-one order of errors decodes the two again one after the other.
void decode_ljpeg_scans_interleaved(const ScanInput& a, const ScanInput& b);

}  // namespace dng
