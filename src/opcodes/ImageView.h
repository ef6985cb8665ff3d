// The image an opcode list acts on: W x H pixels of C interleaved samples,
// rows `stride` samples apart, so a trimmed image is a view of the same memory.
#pragma once

#include <algorithm>
#include <cstdint>

namespace dng::opcodes {

template <class T>
struct ImageView {
  T* data = nullptr;
  uint64_t width = 0, height = 0, planes = 1;
  uint64_t stride = 0;  // samples from one row to the next

  T* row(uint64_t y) const { return data + y * stride; }
  T& at(uint64_t y, uint64_t x, uint64_t p) const { return data[y * stride + x * planes + p]; }
};

// The visited positions of one axis of an area: first, first + step, ... below end.
struct AxisVisit {
  uint64_t first = 0, end = 0, step = 1;
  bool empty() const { return first >= end; }
  uint64_t count() const { return empty() ? 0 : (end - first + step - 1) / step; }
};

// An area's rows (or columns) a..b every `pitch` clipped to 0..limit: the
// first visited one keeps the area's phase.
inline AxisVisit visit_axis(int64_t a, int64_t b, uint64_t pitch, uint64_t limit) {
  AxisVisit v;
  v.step = pitch;
  const int64_t lo = std::max<int64_t>(a, 0);
  const int64_t hi = std::min<int64_t>(b, static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
  if (lo >= hi) return v;
  const uint64_t skip = static_cast<uint64_t>(lo - a);
  const int64_t first = a + static_cast<int64_t>((skip + pitch - 1) / pitch * pitch);
  v.first = static_cast<uint64_t>(first);
  v.end = static_cast<uint64_t>(hi);
  return v;
}

}  // namespace dng::opcodes
