/*
 * Turns the bytes of a colour-table tag into RgbTables. The entry point runs read_tables through
 * read_optional; the tables lie back to back, so each read_table call starts where the last one
 * left the shared cursor. One rejected table discards the whole result, and every stored sample
 * type ends up as 16-bit codes.
 */
#include "dng/RgbTables.h"

#include <cmath>

#include "io/ByteCursor.h"

namespace dng {
namespace {

constexpr uint32_t kMaxTables = 20;

// Clamping comes before the cast because converting an out-of-range double to uint16_t is
// undefined. 0.5 gives 32767.5, which rounds to 32768; 1.2 gives 65535.
uint16_t code_of_float(float v) {
  const double c = std::round(65535.0 * static_cast<double>(v));
  return static_cast<uint16_t>(c > 0 ? (c < 65535 ? c : 65535) : 0);  // NaN to 0
}

std::optional<RgbTable> read_table(ByteCursor& c) {
  RgbTable t;
  const uint16_t length = c.u16();
  const uint8_t* name = c.take(length);
  t.name.assign(reinterpret_cast<const char*>(name), length);
  t.divisions = c.u8();
  t.sample_type = c.u8();
  t.curve = c.u8();
  t.primaries = c.u8();
  t.gamut = c.u8();
  // The sample type must be checked before it indexes kSizes below.
  if (t.divisions < 2 || t.divisions > 32 || t.sample_type > 2 || t.curve > 4 || t.primaries > 4 || t.gamut > 1)
    return std::nullopt;
  const size_t count = size_t{t.divisions} * t.divisions * t.divisions * 3;
  static constexpr size_t kSizes[] = {1, 2, 4};
  if (!c.has(count * kSizes[t.sample_type])) return std::nullopt;  // before the samples are set aside
  t.samples.resize(count);
  for (uint16_t& s : t.samples) {
    switch (t.sample_type) {
      // Multiplying by 257 spreads 8 bits over the full range: 255 becomes 65535.
      case 0: s = static_cast<uint16_t>(c.u8() * 257); break;
      case 1: s = c.u16(); break;
      default: s = code_of_float(c.f32()); break;
    }
  }
  return t;
}

std::optional<RgbTables> read_tables(ByteCursor& c, bool draft) {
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

}  // namespace

std::optional<RgbTables> parse_rgb_tables(const uint8_t* data, size_t size, bool le, bool draft) {
  return read_optional(data, size, le, [&](ByteCursor& c) { return read_tables(c, draft); });
}

}  // namespace dng
