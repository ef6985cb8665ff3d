// Read-only bytes whose every access is checked: a read past the end throws
// the message the view was made with, so each parser names its own failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Errors.h"

namespace dng {

class ByteView {
 public:
  ByteView(const uint8_t* data, size_t size, const char* past_end) : data_(data), size_(size), past_end_(past_end) {}

  // The same bytes, failing with another message.
  ByteView failing_with(const char* past_end) const { return ByteView(data_, size_, past_end); }

  size_t size() const { return size_; }
  bool has(size_t pos, size_t n = 1) const { return pos <= size_ && n <= size_ - pos; }

  uint8_t u8(size_t pos) const {
    if (pos >= size_) throw FormatError(past_end_);
    return data_[pos];
  }
  unsigned be16(size_t pos) const { return (unsigned{u8(pos)} << 8) | u8(pos + 1); }
  const uint8_t* span(size_t pos, size_t n) const {
    if (!has(pos, n)) throw FormatError(past_end_);
    return data_ + pos;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  const char* past_end_;
};

}  // namespace dng
