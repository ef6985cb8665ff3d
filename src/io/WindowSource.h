// The bytes of another source from a position on, as a source of its own:
// a block inside a file whose offsets count from the block's start.
#pragma once

#include "io/ByteSource.h"

namespace dng {

class WindowSource final : public ByteSource {
 public:
  WindowSource(const ByteSource& base, uint64_t start) : base_(base), start_(start) {
    size_ = start < base.size() ? base.size() - start : 0;
  }

  size_t read_some(uint64_t offset, uint8_t* dest, size_t len) const override {
    if (offset >= size_) return 0;
    return base_.read_some(start_ + offset, dest, len);
  }
  const uint8_t* data() const override { return base_.data() ? base_.data() + start_ : nullptr; }

 private:
  const ByteSource& base_;
  uint64_t start_;
};

}  // namespace dng
