// The raw image's 16-bit samples: W x H x C, zero-initialised. The memory is
// either the buffer's own (calloc: zero pages cost nothing until written) or
// borrowed from a caller that provides it, such as the Python array that
// will hand the samples out, so they are never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

namespace dng {

class SampleBuffer {
 public:
  SampleBuffer() = default;

  // count samples of its own, all zero; std::bad_alloc when they cannot be held.
  explicit SampleBuffer(uint64_t count) {
    if (count == 0) return;
    if (count > PTRDIFF_MAX / sizeof(uint16_t)) throw std::bad_alloc();
    void* p = std::calloc(static_cast<size_t>(count), sizeof(uint16_t));
    if (!p) throw std::bad_alloc();
    owned_.reset(static_cast<uint16_t*>(p));
    data_ = owned_.get();
    size_ = static_cast<size_t>(count);
  }

  // count zeroed samples owned by someone else, who keeps them alive.
  static SampleBuffer borrow(uint16_t* data, size_t count) {
    SampleBuffer b;
    b.data_ = count ? data : nullptr;
    b.size_ = count;
    return b;
  }

  uint16_t* data() { return data_; }
  const uint16_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t size_bytes() const { return size_ * sizeof(uint16_t); }
  bool empty() const { return size_ == 0; }
  bool borrowed() const { return data_ != nullptr && !owned_; }

 private:
  struct Free {
    void operator()(uint16_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint16_t[], Free> owned_;
  uint16_t* data_ = nullptr;
  size_t size_ = 0;
};

// What one sample is: a 16-bit integer, or a float32 held in two 16-bit units.
enum class SampleKind : uint8_t { kUint16, kFloat32 };

// Provides the zeroed samples of a width x height image of `planes` samples
// per pixel: count 16-bit units (already checked), two a sample for floats.
using SampleAllocator = std::function<SampleBuffer(uint32_t width, uint32_t height, uint16_t planes, uint64_t count,
                                                   SampleKind kind)>;

// W x H x C as a sample count, or std::bad_alloc when it cannot be held.
inline uint64_t checked_sample_count(uint64_t w, uint64_t h, uint64_t c) {
  uint64_t wh = 0, whc = 0;
  if (__builtin_mul_overflow(w, h, &wh) || __builtin_mul_overflow(wh, c, &whc) ||
      whc > PTRDIFF_MAX / sizeof(uint16_t))
    throw std::bad_alloc();
  return whc;
}

}  // namespace dng
