// A regular file read by absolute offsets (pread), never by a shared cursor.
#pragma once

#include <string>

#include "io/ByteSource.h"

namespace dng {

class FileSource final : public ByteSource {
 public:
  // Opens path read-only. Anything but a regular file (a directory, FIFO,
  // device) is refused at once, without blocking on it: OpenError.
  explicit FileSource(const std::string& path);
  // Reads an open descriptor that stays the caller's; the same checks.
  static FileSource borrow(int fd, const std::string& name);
  ~FileSource() override;
  FileSource(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  FileSource& operator=(FileSource&&) = delete;

  size_t read_some(uint64_t offset, uint8_t* dest, size_t len) const override;

 private:
  FileSource() = default;
  void check_regular(const std::string& name);

  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace dng
