// Bytes already in memory: a span the caller keeps alive for the parse.
#pragma once

#include <algorithm>
#include <cstring>

#include "io/ByteSource.h"

namespace dng {

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data) { size_ = size; }

  size_t read_some(uint64_t offset, uint8_t* dest, size_t len) const override {
    if (offset >= size_ || len == 0) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, size_ - offset));
    std::memcpy(dest, data_ + offset, n);
    return n;
  }
  const uint8_t* data() const override { return data_; }

 private:
  const uint8_t* data_;
};

}  // namespace dng
