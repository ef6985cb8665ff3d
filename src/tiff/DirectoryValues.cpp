/*
 * Copies out the raw value bytes of directory entries under an allowance that tag_bytes_budget
 * sets and directory_tag_bytes counts down, so one `left` should be carried through all
 * directories. Each directory is scanned twice: first to find the span of its out-of-line values,
 * which is read as one block if small enough, then to take each value from its own field, that
 * block or a separate read.
 */
#include "tiff/DirectoryValues.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "io/Errors.h"

namespace dng {
namespace {

// Out-of-line values lying within this span are read at once.
constexpr uint64_t kOneRead = 1 << 20;

}  // namespace

unsigned tag_value_size(uint16_t type) { return type == 13 ? 4 : tiff_type_size(type); }

uint64_t tag_bytes_budget(const TiffReader& reader, const std::vector<WalkedDirectory>& dirs) {
  uint64_t entries = 0;
  for (const WalkedDirectory& d : dirs) entries += d.ifd.entries.size();
  // The 4 bytes per entry cover values held inside the entries.
  return reader.file_size() + 4 * entries;
}

std::vector<TagBytes> directory_tag_bytes(const TiffReader& r, const WalkedDirectory& d, uint64_t& left) {
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const IfdEntry& e : d.ifd.entries) {
    const uint64_t n = uint64_t{tag_value_size(e.type)} * e.count;
    if (n > 4) {
      lo = std::min<uint64_t>(lo, e.value_or_offset);
      hi = std::max<uint64_t>(hi, e.value_or_offset + n);
    }
  }
  std::vector<uint8_t> block;
  // Without out-of-line values lo stays above hi and nothing is read. One value past the end of
  // the file also rules the block out, and the others are then read singly.
  if (hi > lo && hi - lo <= kOneRead && hi <= r.file_size()) {
    block.resize(static_cast<size_t>(hi - lo));
    r.read_at(lo, block.data(), block.size());
  }
  std::vector<TagBytes> out;
  std::unordered_set<uint16_t> seen;
  for (const IfdEntry& e : d.ifd.entries) {
    const unsigned size = tag_value_size(e.type);
    // The type is tested first, so an entry of unknown type does not claim its tag and a later
    // duplicate of known type is still returned.
    if (size == 0 || !seen.insert(e.tag).second) continue;
    const uint64_t n = uint64_t{size} * e.count;
    if (n > left)
      throw FormatError(d.path + " tag " + std::to_string(e.tag) + ": its " + std::to_string(e.count) +
                        " values run past what the file holds");
    TagBytes t{e.tag, e.type, e.count, {}};
    if (n <= 4) {
      // The field's own bytes, as the directory held them.
      const uint32_t v = e.value_or_offset;
      // Undoes the byte order applied on loading: a big-endian field 01 02 00 00 is 0x01020000,
      // and shifts of 24 and 16 give back 01 02.
      for (unsigned k = 0; k < n; ++k)
        t.bytes.push_back(static_cast<uint8_t>(v >> (r.little_endian ? 8 * k : 8 * (3 - k))));
    } else if (!block.empty() && e.value_or_offset >= lo && e.value_or_offset + n <= hi) {
      const auto at = static_cast<size_t>(e.value_or_offset - lo);
      t.bytes.assign(block.begin() + static_cast<std::ptrdiff_t>(at),
                     block.begin() + static_cast<std::ptrdiff_t>(at + n));
    } else {
      // A value outside the file is skipped uncharged, but its tag stays in seen, so a later
      // duplicate does not replace it.
      if (e.value_or_offset > r.file_size() || n > r.file_size() - e.value_or_offset) continue;
      t.bytes.resize(static_cast<size_t>(n));
      r.read_at(e.value_or_offset, t.bytes.data(), t.bytes.size());
    }
    left -= n;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace dng
