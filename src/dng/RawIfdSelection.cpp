#include "dng/RawIfdSelection.h"

#include <unordered_map>

#include "dng/Tags.h"
#include "io/Errors.h"

namespace dng {

SubIfdList read_sub_ifds(const TiffReader& reader, const Ifd& ifd0, bool ifd_type_sized) {
  SubIfdList list;
  const IfdEntry* e = find_entry(ifd0, tags::kSubIfds);
  if (!e) return list;
  const std::vector<uint32_t> offsets = reader.read_u32_array(ifd_type_sized ? with_ifd_type_sized(*e) : *e);
  std::unordered_map<uint32_t, uint32_t> seen;
  list.order.reserve(offsets.size());
  // Directories that do not overlap hold at most one entry per 12 bytes of
  // the file; overlapping ones could multiply a big directory without end.
  const uint64_t max_entries = reader.file_size() / 12;
  uint64_t entries = 0;
  for (uint32_t off : offsets) {
    auto [it, inserted] = seen.emplace(off, static_cast<uint32_t>(list.distinct.size()));
    if (inserted) {
      list.distinct.push_back(reader.read_ifd(off));
      entries += list.distinct.back().entries.size();
      if (entries > max_entries)
        throw FormatError("SubIFDs overlap: more directory entries than the file can hold");
    }
    list.order.push_back(it->second);
  }
  return list;
}

namespace {

enum class Kind : uint8_t { kUnknown, kNotCandidate, kFullResolution, kReduced };

Kind classify(const TiffReader& reader, const Ifd& ifd) {
  const IfdEntry* pi = find_entry(ifd, tags::kPhotometricInterpretation);
  if (!pi) return Kind::kNotCandidate;
  const uint16_t photometric = reader.read_u16(*pi);
  if (photometric != tags::kPhotometricCfa && photometric != tags::kPhotometricLinearRaw)
    return Kind::kNotCandidate;
  const IfdEntry* nst = find_entry(ifd, tags::kNewSubfileType);
  if (!nst || reader.read_u32(*nst) == 0) return Kind::kFullResolution;
  return Kind::kReduced;
}

}  // namespace

RawIfdChoice select_raw_ifd(const TiffReader& reader, const SubIfdList& sub_ifds, const Ifd* ifd0) {
  // Each distinct directory is classified once, in list order, so a repeated
  // offset costs nothing and errors surface where a plain walk meets them.
  std::vector<Kind> kinds(sub_ifds.distinct.size(), Kind::kUnknown);
  const size_t n = sub_ifds.order.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t idx = sub_ifds.order[i];
    if (kinds[idx] == Kind::kUnknown) kinds[idx] = classify(reader, sub_ifds.distinct[idx]);
    if (kinds[idx] == Kind::kFullResolution) return {&sub_ifds.distinct[idx], static_cast<int64_t>(i)};
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t idx = sub_ifds.order[i];
    if (kinds[idx] == Kind::kReduced) return {&sub_ifds.distinct[idx], static_cast<int64_t>(i)};
  }
  if (!ifd0) throw FormatError("No CFA or LinearRaw IFD found in DNG SubIFDs");
  if (classify(reader, *ifd0) == Kind::kFullResolution) return {ifd0, -1};
  // Without DNGVersion and without raw data the file is some other TIFF.
  if (!find_entry(*ifd0, tags::kDngVersion))
    throw FormatError("A TIFF image, not a DNG: no DNGVersion tag and no CFA or LinearRaw image");
  throw FormatError("No CFA or LinearRaw image found in IFD0 or its SubIFDs");
}

}  // namespace dng
