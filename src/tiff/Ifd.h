// A TIFF directory as stored: entries keep their header fields and position only.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/TiffType.h"

namespace dng {

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value_or_offset = 0;
  uint64_t entry_offset = 0;
};

struct Ifd {
  uint64_t ifd_offset = 0;
  std::vector<IfdEntry> entries;
  uint64_t next_ifd_offset = 0;
};

// First entry with this tag in file order; later duplicates are never seen.
inline const IfdEntry* find_entry(const Ifd& ifd, uint16_t tag) {
  for (const IfdEntry& e : ifd.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Absolute position of an entry's value: its offset field when the value is
// longer than four bytes, else the entry's own value field.
inline uint64_t value_position(const IfdEntry& e) {
  const unsigned size = tiff_type_size(e.type);
  if (size != 0 && uint64_t{e.count} * size > 4) return e.value_or_offset;
  return e.entry_offset + 8;
}

// The entry with values of type IFD (13) read as the four-byte offsets TIFF
// defines them as; value_position alone reads such values from the entry's
// own field, as the fixed contract does.
inline IfdEntry with_ifd_type_sized(const IfdEntry& e) {
  IfdEntry sized = e;
  if (sized.type == 13) sized.type = 4;
  return sized;
}

}  // namespace dng
