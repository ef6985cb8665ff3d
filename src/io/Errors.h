// The kinds of failure, so a caller can tell a bad file from a missing one.
// Each carries its fixed message; all are std::runtime_error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dng {

// The content cannot be read as a DNG: a parse error of any kind below.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A range of bytes the content points at lies outside the source.
class ReadError : public ParseError {
 public:
  ReadError(const std::string& what, uint64_t offset, uint64_t len) : ParseError(what), offset_(offset), len_(len) {}
  uint64_t offset() const { return offset_; }
  uint64_t length() const { return len_; }

 private:
  uint64_t offset_, len_;
};

// The content breaks the TIFF, DNG or JPEG format.
class FormatError : public ParseError {
 public:
  using ParseError::ParseError;
};

// A tag the parse needs holds no value; the message does not name it, the
// tag number does.
class EmptyTagError : public FormatError {
 public:
  EmptyTagError(const std::string& what, uint16_t tag) : FormatError(what), tag_(tag) {}
  uint16_t tag() const { return tag_; }

 private:
  uint16_t tag_;
};

// Well-formed content in an encoding or layout this reader does not take.
class UnsupportedError : public ParseError {
 public:
  using ParseError::ParseError;
};

// The source itself could not be opened; sys_errno says why.
class OpenError : public std::runtime_error {
 public:
  OpenError(const std::string& path, int sys_errno)
      : std::runtime_error("Cannot open file: " + path), path_(path), errno_(sys_errno) {}
  const std::string& path() const { return path_; }
  int sys_errno() const { return errno_; }

 private:
  std::string path_;
  int errno_;
};

[[noreturn]] void throw_read_failed(uint64_t offset, uint64_t len);

}  // namespace dng
