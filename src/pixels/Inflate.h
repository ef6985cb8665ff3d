// A zlib stream (Deflate, compression 8 and 32946) inflated into a buffer of
// exactly the size its chunk must have: never more is written, so a stream
// that would inflate to gigabytes costs no more than the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dng {

// Fills out[0, size) from the stream; returns an empty string, or why it
// could not (a stream that ends early, runs past size, or is corrupt before
// the last byte is out). A bad checksum after the full length is accepted.
std::string inflate_exact(const uint8_t* data, size_t len, uint8_t* out, size_t size);

}  // namespace dng
