// Owning, zero-initialised buffer of 16-bit samples. Zeroed pages come from
// calloc, so a large image costs nothing until it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace dng {

class SampleBuffer {
 public:
  SampleBuffer() = default;

  // count samples, all zero; std::bad_alloc when the size cannot be held.
  explicit SampleBuffer(uint64_t count) {
    if (count == 0) return;
    if (count > PTRDIFF_MAX / sizeof(uint16_t)) throw std::bad_alloc();
    void* p = std::calloc(static_cast<size_t>(count), sizeof(uint16_t));
    if (!p) throw std::bad_alloc();
    data_.reset(static_cast<uint16_t*>(p));
    size_ = static_cast<size_t>(count);
  }

  uint16_t* data() { return data_.get(); }
  const uint16_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t size_bytes() const { return size_ * sizeof(uint16_t); }
  bool empty() const { return size_ == 0; }

 private:
  struct Free {
    void operator()(uint16_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint16_t[], Free> data_;
  size_t size_ = 0;
};

// W x H x C as a sample count, or std::bad_alloc when it overflows.
inline uint64_t checked_sample_count(uint64_t w, uint64_t h, uint64_t c) {
  uint64_t wh = 0, whc = 0;
  if (__builtin_mul_overflow(w, h, &wh) || __builtin_mul_overflow(wh, c, &whc)) throw std::bad_alloc();
  return whc;
}

}  // namespace dng
