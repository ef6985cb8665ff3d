/*
 * Walks a tree of directories recursively, collecting them in one list. walk_directories follows
 * the main chain by passing each visit's returned offset to the next, while visit stores a
 * directory and then descends into those it points to, so parents precede children. The set of
 * visited offsets and the remaining entry allowance are shared by the whole walk. A Walk serves
 * one traversal, since its result is moved out at the end.
 */
#include "tiff/DirectoryWalk.h"

#include <unordered_set>

#include "io/Endian.h"
#include "io/Errors.h"

namespace dng {
namespace {

// A tag to follow, with the path name and kind its target gets. `numbered` appends the index, as
// in "SubIFD 0", even for a single target.
struct Pointer {
  uint16_t tag;
  const char* name;
  DirectoryKind kind;
  bool numbered;
};

constexpr Pointer kPointers[] = {
    {330, "SubIFD", DirectoryKind::kTiff, true},
    {34665, "Exif", DirectoryKind::kTiff, false},
    {34853, "GPS", DirectoryKind::kGps, false},
    {40965, "Interop", DirectoryKind::kInterop, false},
};

class Walk {
 public:
  // An entry takes 12 bytes on disk, so a file of 12000 bytes allows 1000 + 64 entries.
  explicit Walk(const TiffReader& reader)
      : reader_(reader), entries_left_(reader.file_size() / 12 + 64) {}

  // Reads the directory at offset and those it points to; its next offset
  // (0 when it could not be read).
  uint64_t visit(uint64_t offset, const std::string& path, DirectoryKind kind) {
    // The offset is recorded before reading, so loops end and a directory that failed is not tried
    // again. One reached twice keeps its first path.
    if (out.size() >= kMaxWalkedDirectories || !seen_.insert(offset).second) return 0;
    Ifd ifd;
    try {
      ifd = reader_.read_ifd(offset);
    } catch (const ParseError&) {
      // The list is empty only until the first directory is stored, so only a failure there
      // reaches the caller.
      if (out.empty()) throw;
      return 0;
    }
    // Thrown outside the try block, this ends the whole walk, not just the branch.
    if (ifd.entries.size() > entries_left_)
      throw FormatError(path + ": more directory entries than the file has room for");
    entries_left_ -= ifd.entries.size();
    const uint64_t next = ifd.next_ifd_offset;
    // Children are gathered before ifd is moved into out and visited afterwards, because out may
    // reallocate as they are added.
    std::vector<std::pair<uint64_t, WalkedDirectory>> children;
    if (kind == DirectoryKind::kTiff) {
      for (const IfdEntry& e : ifd.entries) {
        for (const Pointer& p : kPointers) {
          // Only four-byte types pass, as pointers() reads four bytes per value. The count limit
          // of 4096 also caps its buffer at 16 KiB.
          if (e.tag != p.tag || (e.type != 4 && e.type != 13) || e.count == 0 ||
              e.count > kMaxWalkedDirectories)
            continue;
          const std::vector<uint32_t> offsets = pointers(e);
          for (size_t i = 0; i < offsets.size(); ++i) {
            WalkedDirectory d;
            d.path = path;
            d.path += '/';
            d.path += p.name;
            if (p.numbered) {
              d.path += ' ';
              d.path += std::to_string(i);
            }
            d.kind = p.kind;
            children.emplace_back(offsets[i], std::move(d));
          }
        }
      }
    }
    out.push_back(WalkedDirectory{path, kind, std::move(ifd)});
    for (auto& [at, child] : children) visit(at, child.path, child.kind);
    return next;
  }

  std::vector<WalkedDirectory> out;

 private:
  // Retyping 13 as 4 makes two or more IFD values resolve to their offset rather than the entry's
  // own field. A failed read yields no children, and the parent is still kept.
  std::vector<uint32_t> pointers(const IfdEntry& e) const {
    std::vector<uint8_t> raw(size_t{e.count} * 4);
    try {
      reader_.read_at(value_position(with_ifd_type_sized(e)), raw.data(), raw.size());
    } catch (const ParseError&) {
      return {};
    }
    std::vector<uint32_t> v(e.count);
    for (size_t i = 0; i < v.size(); ++i) v[i] = load_u32(raw.data() + 4 * i, reader_.little_endian);
    return v;
  }

  const TiffReader& reader_;
  uint64_t entries_left_;
  std::unordered_set<uint64_t> seen_;
};

}  // namespace

std::vector<WalkedDirectory> walk_directories(const TiffReader& reader, uint32_t first_offset) {
  Walk walk(reader);
  uint64_t offset = first_offset;
  for (unsigned index = 0; offset != 0 && walk.out.size() < kMaxWalkedDirectories; ++index)
    offset = walk.visit(offset, "IFD" + std::to_string(index), DirectoryKind::kTiff);
  return std::move(walk.out);
}

}  // namespace dng
