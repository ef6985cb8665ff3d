// Uncompressed samples of 8 to 16 bits, as rows that each start on a byte
// boundary. Samples narrower than a byte multiple are packed most significant
// bit first whatever the file's byte order; 16-bit samples follow it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

// Bytes one row of n samples of `bits` bits takes.
inline uint64_t packed_row_bytes(uint64_t n, unsigned bits) { return (n * bits + 7) / 8; }

// Unpacks the first n samples of a row stored in src[0, len). Samples whose
// bits are not all within len read as zero past the data.
void unpack_row(const uint8_t* src, size_t len, unsigned bits, bool little_endian, uint16_t* dst, size_t n);

}  // namespace dng
