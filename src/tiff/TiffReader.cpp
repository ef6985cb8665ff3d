// Header and directory decoding over the bytes of a source.
#include "tiff/TiffReader.h"

#include "io/Endian.h"

namespace dng {

// A zero length passes at any offset, even past the end. The length is compared with size_ -
// offset because offset + len could wrap around; the test before it keeps that subtraction from
// going below zero.
void TiffReader::check_range(uint64_t offset, uint64_t len) const {
  if (len == 0) return;
  if (offset > size_ || len > size_ - offset) throw_read_failed(offset, len);
}

void TiffReader::read_at(uint64_t offset, void* dest, size_t len) const {
  check_range(offset, len);
  if (source_.read_some(offset, static_cast<uint8_t*>(dest), len) != len) throw_read_failed(offset, len);
}

// Sets the byte order that every later load uses, so it has to run before read_ifd. Returns the
// offset stored at byte 4 without checking it.
uint32_t TiffReader::read_tiff_header() {
  uint8_t head[2];
  if (size_ < 2 || source_.read_some(0, head, 2) != 2) throw FormatError("Invalid TIFF byte order mark");
  if (head[0] == 'I' && head[1] == 'I') {
    little_endian = true;
  } else if (head[0] == 'M' && head[1] == 'M') {
    little_endian = false;
  } else {
    throw FormatError("Invalid TIFF byte order mark");
  }
  uint8_t buf[4];
  read_at(2, buf, 2);
  const uint16_t magic = load_u16(buf, little_endian);
  if (magic != 42) throw FormatError("Invalid TIFF magic number: " + std::to_string(magic));
  read_at(4, buf, 4);
  return load_u32(buf, little_endian);
}

Ifd TiffReader::read_ifd(uint64_t offset) const {
  Ifd ifd;
  ifd.ifd_offset = offset;
  uint8_t buf[4];
  read_at(offset, buf, 2);
  const unsigned n = load_u16(buf, little_endian);
  const uint64_t first = offset + 2;
  const uint64_t bytes = uint64_t{12} * n;
  // The count was read up to first, so size_ - first cannot wrap. With n = 5 and 30 bytes left, 60
  // are needed: entry 2 starts at first + 24 and has r = 6 bytes, so the failure reported is its
  // 4-byte count at entry + 4.
  if (bytes > size_ - first) {
    // Name the very field that a field-by-field read would fail on.
    const uint64_t avail = size_ - first;
    const uint64_t entry = first + 12 * (avail / 12);
    const uint64_t r = avail % 12;
    if (r < 2) throw_read_failed(entry, 2);
    if (r < 4) throw_read_failed(entry + 2, 2);
    if (r < 8) throw_read_failed(entry + 4, 4);
    throw_read_failed(entry + 8, 4);
  }
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  read_at(first, raw.data(), raw.size());
  ifd.entries.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + 12 * i;
    IfdEntry& e = ifd.entries[i];
    e.tag = load_u16(p, little_endian);
    e.type = load_u16(p + 2, little_endian);
    e.count = load_u32(p + 4, little_endian);
    e.value_or_offset = load_u32(p + 8, little_endian);
    e.entry_offset = first + 12 * i;
  }
  // The next offset sits right after the entries, or right after the count when n is 0.
  read_at(first + bytes, buf, 4);
  ifd.next_ifd_offset = load_u32(buf, little_endian);
  return ifd;
}

}  // namespace dng
