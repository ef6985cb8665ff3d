#include "dng/ProfileTags.h"

#include "io/Endian.h"

#include <bit>
#include <cstring>
#include <exception>
#include <utility>

namespace dng {
namespace {

// Of IFD 0: matrices, calibration, balance, profile tables and rendering hints.
constexpr uint16_t kProfileNumbers[] = {
    50721, 50722, 50964, 50965,  // ColorMatrix1-2, ForwardMatrix1-2: every value, for any number of planes
    50778, 50779,                // CalibrationIlluminant1-2, for the profiles of ExtraCameraProfiles
    50725, 50726, 52538,         // ReductionMatrix1-3
    50723, 50724, 52530,         // CameraCalibration1-3
    50727,                       // AnalogBalance
    50729,                       // AsShotWhiteXY
    52531, 52532, 52529,         // ColorMatrix3, ForwardMatrix3, CalibrationIlluminant3
    51109, 51110, 50879, 50739,  // BaselineExposureOffset, DefaultBlackRender, ColorimetricReference, ShadowScale
    50937, 50938, 50939, 52537, 51107,  // ProfileHueSatMapDims, Data1-3, Encoding
    50981, 50982, 51108,         // ProfileLookTableDims, Data, Encoding
    50940,                       // ProfileToneCurve
};
// CameraCalibrationSignature, ProfileCalibrationSignature, ProfileName
constexpr uint16_t kProfileText[] = {50931, 50932, 50936};
// Of the raw image's directory.
constexpr uint16_t kRawNumbers[] = {50718, 50780};  // DefaultScale, BestQualityScale

std::vector<double> any_numbers(const TiffReader& r, const IfdEntry& e) {
  switch (e.type) {
    case kByte:
    case kUndefined: {
      const std::vector<uint8_t> v = r.read_bytes(e);
      return {v.begin(), v.end()};
    }
    case kShort: case kSShort: {
      const std::vector<uint16_t> v = r.read_u16_array(e);
      std::vector<double> out(v.size());
      for (size_t i = 0; i < v.size(); ++i)
        out[i] = e.type == kSShort ? static_cast<int16_t>(v[i]) : v[i];
      return out;
    }
    case kLong: case kSLong: case kFloat: {
      IfdEntry as_long = e;
      as_long.type = kLong;
      const std::vector<uint32_t> v = r.read_u32_array(as_long);
      std::vector<double> out(v.size());
      for (size_t i = 0; i < v.size(); ++i) {
        if (e.type == kFloat) {
          float f;
          std::memcpy(&f, &v[i], 4);
          out[i] = f;
        } else {
          out[i] = e.type == kSLong ? static_cast<int32_t>(v[i]) : v[i];
        }
      }
      return out;
    }
    case kRational: return r.read_rational_array(e);
    case kSRational: return r.read_srational_array(e);
    case kDouble: return r.read_double_array(e);
    default: return {};
  }
}

// The bytes of `tag` in ifd, handed to parse; a tag that cannot be read is left out.
template <class Parse>
void with_bytes(const TiffReader& r, const Ifd& ifd, uint16_t tag, Parse&& parse) {
  const IfdEntry* e = find_entry(ifd, tag);
  if (!e) return;
  try {
    parse(r.read_bytes(*e));
  } catch (const std::exception&) {
    // unreadable: left out
  }
}

}  // namespace

ProfileTags read_profile_tags(const TiffReader& r, const Ifd& ifd0, const Ifd& raw_ifd) {
  ProfileTags p;
  const auto numbers = [&](const Ifd& ifd, uint16_t tag) {
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e) return;
    try {
      std::vector<double> v = any_numbers(r, *e);
      if (!v.empty()) p.numbers[tag] = std::move(v);
    } catch (const std::exception&) {
      // unreadable: left out
    }
  };
  for (uint16_t tag : kProfileNumbers) numbers(ifd0, tag);
  for (uint16_t tag : kRawNumbers) numbers(raw_ifd, tag);
  // The map of IFD 0 wins; one that cannot be used leaves the raw image's.
  for (const auto& where : {std::pair{&ifd0, uint16_t{52544}}, std::pair{&raw_ifd, uint16_t{52525}}}) {
    if (p.gain_table_map) break;
    const uint16_t tag = where.second;
    with_bytes(r, *where.first, tag, [&](const std::vector<uint8_t>& b) {
      p.gain_table_map = parse_gain_table_map(b.data(), b.size(), r.little_endian, tag == 52544);
      p.gain_table_map_tag = p.gain_table_map ? tag : 0;
    });
  }
  for (uint16_t tag : {uint16_t{52543}, uint16_t{52539}}) {  // RGBTables, else its draft
    if (p.rgb_tables) break;
    with_bytes(r, ifd0, tag, [&](const std::vector<uint8_t>& b) {
      p.rgb_tables = parse_rgb_tables(b.data(), b.size(), r.little_endian, tag == 52539);
    });
  }
  with_bytes(r, ifd0, 52551, [&](const std::vector<uint8_t>& b) {  // ProfileDynamicRange, version 1 only
    if (b.size() < 8 || load_u16(b.data(), r.little_endian) != 1) return;
    p.dynamic_range = load_u16(b.data() + 2, r.little_endian);
    p.hint_max_output = std::bit_cast<float>(load_u32(b.data() + 4, r.little_endian));
  });
  for (uint16_t tag : {uint16_t{52533}, uint16_t{52534}, uint16_t{52535}}) {
    with_bytes(r, ifd0, tag, [&](const std::vector<uint8_t>& b) {
      if (auto d = parse_illuminant_data(b.data(), b.size(), r.little_endian)) p.illuminant_data[tag] = *d;
    });
  }
  for (uint16_t tag : kProfileText) {
    const IfdEntry* e = find_entry(ifd0, tag);
    if (!e) continue;
    try {
      p.text[tag] = r.read_string(*e);
    } catch (const std::exception&) {
    }
  }
  return p;
}

}  // namespace dng
