// Tag value readers. Each reads the value from the file when asked; arrays are
// fetched in one read once their extent is known to lie inside the file, so a
// count from a hostile file can never drive an allocation past the file size.
#include <cstring>

#include "io/Endian.h"
#include "tiff/TiffReader.h"

namespace dng {
// Fetches count * stride bytes in one read. When they do not fit, the error names the first
// element that fails, as if elements were read one by one; two_halves does the same for 8-byte
// elements read as two 4-byte parts.
std::vector<uint8_t> TiffReader::read_elements(uint64_t p, uint32_t count, unsigned stride,
                                               bool two_halves) const {
  const uint64_t total = uint64_t{count} * stride;
  // Comparing with size_ - p avoids a sum p + total that could wrap.
  if (p > size_ || total > size_ - p) {
    // With a size of 100, p = 90 and stride 4, 10 / 4 = 2 elements fit, so the failure is reported
    // at 98.
    const uint64_t i = p > size_ ? 0 : (size_ - p) / stride;
    const uint64_t e = p + i * stride;
    if (!two_halves) throw_read_failed(e, stride);
    // With a size of 100, p = 86 and stride 8, one element fits and the next starts at 94. Its
    // first half fits too, so the failure is reported at 98.
    if (e > size_ || 4 > size_ - e) throw_read_failed(e, 4);
    throw_read_failed(e + 4, 4);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(total));
  read_at(p, bytes.data(), bytes.size());
  return bytes;
}

// Takes two bytes whatever the entry's type, so the caller must know that the value is a SHORT.
uint16_t TiffReader::read_u16(const IfdEntry& e) const {
  if (e.count == 0) throw EmptyTagError("Empty tag", e.tag);
  uint8_t b[2];
  read_at(value_position(e), b, 2);
  return load_u16(b, little_endian);
}

uint32_t TiffReader::read_u32(const IfdEntry& e) const {
  if (e.count == 0) throw EmptyTagError("Empty tag", e.tag);
  uint8_t b[4];
  const uint64_t p = value_position(e);
  // A SHORT fills only the first two bytes of its field. Big-endian 5 is stored as 00 05 00 00,
  // which would read as 327680 if taken as four bytes. Every other type is read as four bytes
  // without conversion.
  if (e.type == kShort) {
    read_at(p, b, 2);
    return load_u16(b, little_endian);
  }
  read_at(p, b, 4);
  return load_u32(b, little_endian);
}

namespace {

// A zero denominator gives 0.0 instead of infinity or NaN. The signed form reinterprets the same
// bits, so 0xFFFFFFFF over 2 is -0.5, and dividing as doubles avoids the integer overflow of
// INT32_MIN / -1.
template <bool kSigned>
double ratio(uint32_t num, uint32_t den) {
  if constexpr (kSigned) {
    const auto n = static_cast<int32_t>(num);
    const auto d = static_cast<int32_t>(den);
    return d == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(d);
  } else {
    return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
  }
}

}  // namespace

// Numerator and denominator are read separately, so a value cut off by the end of the file fails
// at the half that is missing.
template <bool kSigned>
double TiffReader::read_ratio(const IfdEntry& e, const char* empty_message) const {
  if (e.count == 0) throw EmptyTagError(empty_message, e.tag);
  uint8_t b[4];
  const uint64_t p = value_position(e);
  read_at(p, b, 4);
  const uint32_t num = load_u32(b, little_endian);
  read_at(p + 4, b, 4);
  return ratio<kSigned>(num, load_u32(b, little_endian));
}

double TiffReader::read_rational(const IfdEntry& e) const { return read_ratio<false>(e, "Empty rational tag"); }
double TiffReader::read_srational(const IfdEntry& e) const { return read_ratio<true>(e, "Empty srational tag"); }

// The count is taken as a number of bytes whatever the type, and the range is checked before that
// much is allocated.
std::vector<uint8_t> TiffReader::read_bytes(const IfdEntry& e) const {
  if (e.count == 0) return {};
  const uint64_t p = value_position(e);
  check_range(p, e.count);
  std::vector<uint8_t> out(e.count);
  read_at(p, out.data(), out.size());
  return out;
}

// Text ends at the first NUL, and anything after it is dropped. Without a NUL all count bytes are
// kept, since a terminator is not required.
std::string TiffReader::read_string(const IfdEntry& e) const {
  std::vector<uint8_t> bytes = read_bytes(e);
  if (bytes.empty()) return {};
  const void* nul = std::memchr(bytes.data(), 0, bytes.size());
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes.data())
                       : bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

std::vector<uint16_t> TiffReader::read_u16_array(const IfdEntry& e) const {
  if (e.count == 0) return {};
  const std::vector<uint8_t> b = read_elements(value_position(e), e.count, 2, false);
  std::vector<uint16_t> out(e.count);
  for (size_t i = 0; i < out.size(); ++i) out[i] = load_u16(&b[2 * i], little_endian);
  return out;
}

std::vector<uint32_t> TiffReader::read_u32_array(const IfdEntry& e) const {
  if (e.count == 0) return {};
  const bool is_short = e.type == kShort;
  // SHORT values are widened and all other types are read as four bytes each, so offsets and byte
  // counts stored in either width come out alike.
  const std::vector<uint8_t> b = read_elements(value_position(e), e.count, is_short ? 2 : 4, false);
  std::vector<uint32_t> out(e.count);
  if (is_short) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = load_u16(&b[2 * i], little_endian);
  } else {
    for (size_t i = 0; i < out.size(); ++i) out[i] = load_u32(&b[4 * i], little_endian);
  }
  return out;
}

template <bool kSigned>
std::vector<double> TiffReader::read_ratio_array(const IfdEntry& e) const {
  if (e.count == 0) return {};
  // Passing true makes a truncated array fail at the same half as read_ratio would.
  const std::vector<uint8_t> b = read_elements(value_position(e), e.count, 8, true);
  std::vector<double> out(e.count);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = ratio<kSigned>(load_u32(&b[8 * i], little_endian), load_u32(&b[8 * i + 4], little_endian));
  return out;
}

std::vector<double> TiffReader::read_rational_array(const IfdEntry& e) const { return read_ratio_array<false>(e); }
std::vector<double> TiffReader::read_srational_array(const IfdEntry& e) const { return read_ratio_array<true>(e); }

std::vector<double> TiffReader::read_double_array(const IfdEntry& e) const {
  if (e.count == 0) return {};
  const std::vector<uint8_t> b = read_elements(value_position(e), e.count, 8, false);
  std::vector<double> out(e.count);
  for (size_t i = 0; i < out.size(); ++i) {
    // The bytes are put in host order as an integer first, then the bit pattern is copied into the
    // double. memcpy does this without breaking aliasing rules, and no numeric conversion takes
    // place.
    const uint64_t bits = load_u64(&b[8 * i], little_endian);
    std::memcpy(&out[i], &bits, sizeof bits);
  }
  return out;
}

}  // namespace dng
