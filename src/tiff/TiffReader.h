// Random access to one TIFF file: header, directories and tag values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tiff/Ifd.h"

namespace dng {

[[noreturn]] void throw_read_failed(uint64_t offset, uint64_t len);

class TiffReader {
 public:
  // Opens the file read-only; throws "Cannot open file: <path>".
  explicit TiffReader(const std::string& path);
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  bool little_endian = true;

  uint64_t file_size() const { return size_; }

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
  std::vector<uint8_t> read_elements(uint64_t p, uint32_t count, unsigned stride,
                                     bool two_halves) const;

  size_t read_some(uint64_t offset, uint8_t* dest, size_t len) const;

  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace dng
