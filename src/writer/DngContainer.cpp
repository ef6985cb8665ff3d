/*
 * Builds the head of a TIFF-structured file in two passes over the same directories. The first
 * pass checks tag order and value sizes and assigns an offset to every directory, out-of-line
 * value and data block. The second writes the bytes, turning target indices into those offsets, so
 * an entry may point at a directory or block placed after it. Both passes must agree on which
 * values go out of line. Bad input throws std::invalid_argument, so no partial head is returned.
 */
#include "writer/DngContainer.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace dng::writer {

namespace {

constexpr uint16_t kLong = 4;

uint64_t type_size(uint16_t type) {
  static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  if (type == 0 || type >= sizeof kSizes) throw std::invalid_argument("unknown TIFF type " + std::to_string(type));
  return kSizes[type];
}

uint64_t even(uint64_t n) { return n + (n & 1); }

// An entry's value bytes and count as written; offsets are placed later.
uint64_t value_bytes(const Entry& e) {
  // A pointer entry is sized from its targets at four bytes each; its own type, count and value
  // are ignored here and replaced in the second pass.
  if (e.points != Entry::Points::kNothing) return 4 * uint64_t{e.targets.size()};
  const uint64_t n = type_size(e.type) * e.count;
  if (n != e.value.size())
    throw std::invalid_argument("tag " + std::to_string(e.tag) + ": " + std::to_string(e.value.size()) +
                                " value bytes for " + std::to_string(e.count) + " values");
  return n;
}

class Output {
 public:
  Output(std::vector<uint8_t>& bytes, bool little) : bytes_(bytes), little_(little) {}
  void u16(uint64_t at, uint64_t v) { put(at, v, 2); }
  void u32(uint64_t at, uint64_t v) { put(at, v, 4); }
  void raw(uint64_t at, const std::vector<uint8_t>& v) {
    if (!v.empty()) std::memcpy(bytes_.data() + at, v.data(), v.size());
  }

 private:
  void put(uint64_t at, uint64_t v, int n) {
    // Little-endian emits the lowest byte first: 42 as two bytes gives 2A 00, and big-endian gives
    // 00 2A.
    for (int k = 0; k < n; ++k)
      bytes_[static_cast<size_t>(at + static_cast<uint64_t>(k))] =
          static_cast<uint8_t>(v >> (8 * (little_ ? k : n - 1 - k)));
  }
  std::vector<uint8_t>& bytes_;
  bool little_;
};

}  // namespace

std::vector<uint8_t> lay_out_head(const Layout& layout) {
  const auto& dirs = layout.directories;
  if (dirs.empty()) throw std::invalid_argument("a file needs IFD 0");
  // Pass 1: where each directory, its out-of-line values and each block go.
  std::vector<uint64_t> dir_at(dirs.size()), block_at(layout.block_sizes.size());
  std::vector<std::vector<uint64_t>> value_at(dirs.size());
  uint64_t at = 8;
  for (size_t d = 0; d < dirs.size(); ++d) {
    const auto& entries = dirs[d].entries;
    for (size_t k = 1; k < entries.size(); ++k)
      if (entries[k].tag <= entries[k - 1].tag)
        throw std::invalid_argument("tags out of ascending order or repeated: " + std::to_string(entries[k].tag));
    dir_at[d] = at;
    // Entry count, 12 bytes per entry, then the next-directory link. With one entry at offset 8
    // that is 18 bytes, so values start at 26; a 5-byte value there is padded to 6 and the next
    // item lands at 32.
    at += 2 + 12 * uint64_t{entries.size()} + 4;
    for (const Entry& e : entries) {
      const uint64_t n = value_bytes(e);
      // The 0 for an inline value is never written; it keeps value_at[d] indexed in step with the
      // entries.
      value_at[d].push_back(n > 4 ? at : 0);
      if (n > 4) at += even(n);
    }
  }
  const uint64_t head = at;
  for (size_t b = 0; b < layout.block_sizes.size(); ++b) {
    block_at[b] = at;
    at += even(layout.block_sizes[b]);
  }
  // Offsets are stored in 32 bits and put drops anything higher, so this check must come before
  // writing.
  if (at > UINT32_MAX) throw std::invalid_argument("the file would pass 4 GiB");

  // Pass 2: the bytes.
  std::vector<uint8_t> file(static_cast<size_t>(head), 0);
  Output out(file, layout.little_endian);
  file[0] = file[1] = layout.little_endian ? 'I' : 'M';
  out.u16(2, 42);
  out.u32(4, 8);
  for (size_t d = 0; d < dirs.size(); ++d) {
    const auto& entries = dirs[d].entries;
    uint64_t p = dir_at[d];
    out.u16(p, entries.size());
    p += 2;
    for (size_t k = 0; k < entries.size(); ++k, p += 12) {
      const Entry& e = entries[k];
      std::vector<uint8_t> value = e.value;
      uint64_t count = e.count;
      uint16_t type = e.type;
      if (e.points != Entry::Points::kNothing) {
        const auto& where = e.points == Entry::Points::kDirectories ? dir_at : block_at;
        value.assign(4 * e.targets.size(), 0);
        // Offsets are encoded in the file's byte order here because raw copies bytes unchanged.
        Output w(value, layout.little_endian);
        for (size_t t = 0; t < e.targets.size(); ++t) {
          if (e.targets[t] >= where.size())
            throw std::invalid_argument("tag " + std::to_string(e.tag) + " points at nothing");
          w.u32(4 * t, where[e.targets[t]]);
        }
        count = e.targets.size();
        type = kLong;
      }
      out.u16(p, e.tag);
      out.u16(p + 2, type);
      out.u32(p + 4, count);
      if (value.size() > 4) {
        out.u32(p + 8, value_at[d][k]);
        out.raw(value_at[d][k], value);
      } else {
        out.raw(p + 8, value);  // inline, left-justified, zero-filled
      }
    }
    const int64_t next = dirs[d].next;
    if (next >= static_cast<int64_t>(dirs.size()) || next == static_cast<int64_t>(d) || next == 0)
      throw std::invalid_argument("a directory chained to nothing, itself or IFD 0");
    // The loop has left p just past the last entry, where the link belongs; 0 ends the chain.
    out.u32(p, next < 0 ? 0 : dir_at[static_cast<size_t>(next)]);
  }
  return file;
}

}  // namespace dng::writer
