#include "dng/CameraProfiles.h"

#include <algorithm>
#include <cstddef>
#include <exception>

#include "io/Endian.h"
#include "io/WindowSource.h"

namespace dng {
namespace {

constexpr uint16_t kExtraCameraProfiles = 50933;
constexpr uint16_t kProfileName = 50936;
constexpr uint16_t kProfileMagic = 0x4352;  // "RC" in the block's byte order

bool read_profile(const TiffReader& r, uint32_t offset, CameraProfile& out) {
  uint8_t head[8];
  r.read_at(offset, head, sizeof head);
  const bool le = head[0] == 'I' && head[1] == 'I';
  if (!le && !(head[0] == 'M' && head[1] == 'M')) return false;
  if (load_u16(head + 2, le) != kProfileMagic) return false;
  const WindowSource block(r.source(), offset);
  TiffReader in_block(block);
  in_block.little_endian = le;
  const Ifd ifd = in_block.read_ifd(load_u32(head + 4, le));
  out.tags = read_profile_tags(in_block, ifd, ifd);
  if (const IfdEntry* e = find_entry(ifd, kProfileName)) out.name = in_block.read_string(*e);
  return true;
}

// How many numbers a profile's tags hold.
uint64_t value_count(const ProfileTags& t) {
  uint64_t n = 0;
  for (const auto& [tag, v] : t.numbers) n += v.size();
  for (const auto& [tag, s] : t.text) n += s.size();
  if (t.gain_table_map) n += t.gain_table_map->gains.size();
  if (t.rgb_tables)
    for (const RgbTable& table : t.rgb_tables->tables) n += table.samples.size();
  for (const auto& [tag, light] : t.illuminant_data) n += light.samples.size();
  return n;
}

}  // namespace

std::vector<CameraProfile> read_extra_profiles(const TiffReader& r, const Ifd& ifd0) {
  std::vector<CameraProfile> out;
  const IfdEntry* e = find_entry(ifd0, kExtraCameraProfiles);
  if (!e) return out;
  std::vector<uint32_t> offsets;
  try {
    offsets = r.read_u32_array(*e);
  } catch (const std::exception&) {
    return out;
  }
  // The first kMaxProfiles offsets, each block once, and no more values in
  // all than the file has bytes: blocks that share their tags' values cost
  // no more than the file.
  if (offsets.size() > kMaxProfiles) offsets.resize(kMaxProfiles);
  uint64_t values = 0;
  for (size_t k = 0; k < offsets.size(); ++k) {
    const uint32_t offset = offsets[k];
    if (std::find(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(k), offset) !=
        offsets.begin() + static_cast<std::ptrdiff_t>(k))
      continue;  // listed before
    try {
      CameraProfile p;
      if (!read_profile(r, offset, p)) continue;
      values += value_count(p.tags);
      if (values > r.file_size()) break;
      out.push_back(std::move(p));
    } catch (const std::exception&) {
      // unreadable: left out
    }
  }
  return out;
}

}  // namespace dng
