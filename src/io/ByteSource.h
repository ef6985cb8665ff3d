// Where a parse takes its bytes from: a file or memory the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  uint64_t size() const { return size_; }

  // Up to len bytes at offset into dest; fewer only where the source ends
  // or fails.
  virtual size_t read_some(uint64_t offset, uint8_t* dest, size_t len) const = 0;

  // All the bytes when they lie in memory, so spans need no copy; else null.
  virtual const uint8_t* data() const { return nullptr; }

 protected:
  uint64_t size_ = 0;
};

}  // namespace dng
