// Reads forward through checked bytes in one byte order: the fields of a
// tag's own layout (gain maps, colour tables, illuminant data). A read past
// the end throws the view's message.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "io/ByteView.h"
#include "io/Endian.h"

namespace dng {

class ByteCursor {
 public:
  ByteCursor(const ByteView& view, bool little_endian) : view_(view), le_(little_endian) {}

  bool has(size_t n) const { return view_.has(pos_, n); }
  size_t left() const { return view_.size() - pos_; }
  const uint8_t* take(size_t n) {
    const uint8_t* p = view_.span(pos_, n);
    pos_ += n;
    return p;
  }
  uint8_t u8() { return *take(1); }
  uint16_t u16() { return load_u16(take(2), le_); }
  uint32_t u32() { return load_u32(take(4), le_); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(load_u64(take(8), le_)); }
  // An unsigned rational; a zero denominator reads as 0, as the tag readers do.
  double rational() {
    const uint32_t num = u32(), den = u32();
    return den == 0 ? 0.0 : static_cast<double>(num) / den;
  }

 private:
  ByteView view_;
  bool le_;
  size_t pos_ = 0;
};

// read(cursor) over the bytes, returning a std::optional; nothing when the
// bytes end before it is done.
template <class Read>
auto read_optional(const uint8_t* data, size_t size, bool little_endian, Read&& read)
    -> decltype(read(std::declval<ByteCursor&>())) {
  try {
    ByteCursor cursor(ByteView(data, size, "past the end of the bytes"), little_endian);
    return read(cursor);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

}  // namespace dng
