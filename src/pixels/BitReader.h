// MSB-first bit reader over destuffed entropy-coded data.
//
// The data must be followed by at least kPadding zero bytes, so a peek never
// needs a bounds check: past the end the stream reads as zeros. Callers that
// cannot prove enough bits remain use the *_capped operations, which follow
// the end-of-data rules exactly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "io/Endian.h"

namespace dng {

class BitReader {
 public:
  static constexpr size_t kPadding = 16;

  BitReader(const uint8_t* data, size_t len) : data_(data), total_(uint64_t{len} * 8) {}

  // At least the next 57 bits, most significant first.
  uint64_t peek64() const { return load_be64(data_ + (pos_ >> 3)) << (pos_ & 7); }
  void skip(unsigned n) { pos_ += n; }
  void skip_capped(unsigned n) { pos_ = std::min<uint64_t>(pos_ + n, total_); }
  uint64_t remaining() const { return total_ - pos_; }  // only while !overran()
  bool overran() const { return pos_ > total_; }
  uint64_t position() const { return pos_; }
  void set_position(uint64_t pos) { pos_ = pos; }
  const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_;
  uint64_t total_;
  uint64_t pos_ = 0;
};

// Copies data to out without the 0x00 after every stuffed 0xFF, stopping at
// the first marker or at a 0xFF that is the last byte; returns the clean
// length. out has room for len bytes.
size_t destuff_entropy_data(const uint8_t* data, size_t len, uint8_t* out, size_t* consumed = nullptr);

}  // namespace dng
