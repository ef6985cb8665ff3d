/*
 * Opens or borrows a descriptor, accepts it only if fstat shows a regular file, and then reads it
 * by offset.
 */
#include "io/FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/Errors.h"

namespace dng {

FileSource::FileSource(const std::string& path) {
  // A NUL inside the path would silently name another file.
  if (path.find('\0') != std::string::npos) throw OpenError(path, ENOENT);
  // O_NONBLOCK: opening a FIFO without a writer must not wait; regular files
  // ignore the flag.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw OpenError(path, errno);
  owned_ = true;
  // The destructor does not run for a constructor that throws, so the descriptor must be closed
  // here.
  try {
    check_regular(path);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

FileSource FileSource::borrow(int fd, const std::string& name) {
  // owned_ stays false, so the descriptor is left open for the caller, even after a move.
  FileSource s;
  s.fd_ = fd;
  s.check_regular(name);
  return s;
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
  size_ = other.size_;
  // The moved-from object gives up the descriptor, so it is closed only once.
  other.fd_ = -1;
  other.owned_ = false;
}

void FileSource::check_regular(const std::string& name) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw OpenError(name, errno);
  if (S_ISDIR(st.st_mode)) throw OpenError(name, EISDIR);
  if (!S_ISREG(st.st_mode)) throw OpenError(name, EINVAL);
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

FileSource::~FileSource() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

size_t FileSource::read_some(uint64_t offset, uint8_t* dest, size_t len) const {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd_, dest + done, len - done, static_cast<off_t>(offset + done));
    // An interrupted call is repeated; end of file or another error ends the loop, and the caller
    // sees a count below len.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace dng
