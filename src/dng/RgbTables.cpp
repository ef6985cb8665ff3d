#include "dng/RgbTables.h"

#include <bit>
#include <cmath>

#include "io/Endian.h"

namespace dng {
namespace {

constexpr uint32_t kMaxTables = 20;

// Reads forward through the bytes; every read checked.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size, bool le) : data_(data), size_(size), le_(le) {}
  bool has(size_t n) const { return size_ - pos_ >= n; }
  const uint8_t* take(size_t n) {
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  uint8_t u8() { return *take(1); }
  uint16_t u16() { return load_u16(take(2), le_); }
  uint32_t u32() { return load_u32(take(4), le_); }
  bool little_endian() const { return le_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool le_;
};

uint16_t code_of_float(float v) {
  const double c = std::round(65535.0 * static_cast<double>(v));
  return static_cast<uint16_t>(c > 0 ? (c < 65535 ? c : 65535) : 0);  // NaN to 0
}

std::optional<RgbTable> read_table(Cursor& c) {
  RgbTable t;
  if (!c.has(2)) return std::nullopt;
  const uint16_t length = c.u16();
  if (!c.has(size_t{length} + 6)) return std::nullopt;
  const uint8_t* name = c.take(length);
  t.name.assign(reinterpret_cast<const char*>(name), length);
  t.divisions = c.u8();
  t.sample_type = c.u8();
  t.curve = c.u8();
  t.primaries = c.u8();
  t.gamut = c.u8();
  if (t.divisions < 2 || t.divisions > 32 || t.sample_type > 2 || t.curve > 4 || t.primaries > 4 || t.gamut > 1)
    return std::nullopt;
  const size_t count = size_t{t.divisions} * t.divisions * t.divisions * 3;
  static constexpr size_t kSizes[] = {1, 2, 4};
  if (!c.has(count * kSizes[t.sample_type])) return std::nullopt;
  t.samples.resize(count);
  for (uint16_t& s : t.samples) {
    switch (t.sample_type) {
      case 0: s = static_cast<uint16_t>(c.u8() * 257); break;
      case 1: s = c.u16(); break;
      default: s = code_of_float(std::bit_cast<float>(c.u32())); break;
    }
  }
  return t;
}

}  // namespace

std::optional<RgbTables> parse_rgb_tables(const uint8_t* data, size_t size, bool le, bool draft) {
  Cursor c(data, size, le);
  if (!c.has(draft ? 4 : 8)) return std::nullopt;
  RgbTables out;
  const uint32_t n = c.u32();
  out.method = draft ? 0 : c.u32();
  if (n > kMaxTables || out.method > 1) return std::nullopt;
  for (uint32_t k = 0; k < n; ++k) {
    std::optional<RgbTable> t = read_table(c);
    if (!t) return std::nullopt;
    out.tables.push_back(std::move(*t));
  }
  return out;
}

}  // namespace dng
