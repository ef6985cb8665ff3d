// Header, directories and tag values of one TIFF file, read from a byte source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/ByteSource.h"
#include "io/Errors.h"
#include "tiff/Ifd.h"

namespace dng {

class TiffReader {
 public:
  // source outlives the reader.
  explicit TiffReader(const ByteSource& source) : source_(source), size_(source.size()) {}

  bool little_endian = true;

  uint64_t file_size() const { return size_; }
  const ByteSource& source() const { return source_; }

  // Throws the read message unless [offset, offset + len) lies in the file.
  void check_range(uint64_t offset, uint64_t len) const;
  // Exactly len bytes from the absolute position offset into dest.
  void read_at(uint64_t offset, void* dest, size_t len) const;

  uint32_t read_tiff_header();
  Ifd read_ifd(uint64_t offset) const;

  uint16_t read_u16(const IfdEntry& e) const;
  uint32_t read_u32(const IfdEntry& e) const;
  double read_rational(const IfdEntry& e) const;
  double read_srational(const IfdEntry& e) const;
  std::vector<uint8_t> read_bytes(const IfdEntry& e) const;
  std::string read_string(const IfdEntry& e) const;
  std::vector<uint16_t> read_u16_array(const IfdEntry& e) const;
  std::vector<uint32_t> read_u32_array(const IfdEntry& e) const;
  std::vector<double> read_rational_array(const IfdEntry& e) const;
  std::vector<double> read_srational_array(const IfdEntry& e) const;
  std::vector<double> read_double_array(const IfdEntry& e) const;

 private:
  // Bytes of count elements of `stride` bytes at p, read at once after the
  // bounds check an element-by-element reader would fail at.
  std::vector<uint8_t> read_elements(uint64_t p, uint32_t count, unsigned stride, bool two_halves) const;
  template <bool kSigned>
  double read_ratio(const IfdEntry& e, const char* empty_message) const;
  template <bool kSigned>
  std::vector<double> read_ratio_array(const IfdEntry& e) const;

  const ByteSource& source_;
  uint64_t size_;
};

}  // namespace dng
