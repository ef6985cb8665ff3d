/*
 * Copies tag values from parsed directories into a DngImage in three passes: colour, camera and
 * EXIF values from IFD 0, then layout and levels of the raw image, then the finer level tags. In
 * the first two, a missing tag leaves its field as it was and a ParseError goes on to the caller;
 * the third catches it and treats the tag as absent. A noise profile in IFD 0 wins, as the raw
 * pass reads one only when none is present.
 */
#include "dng/MetadataExtraction.h"

#include <algorithm>
#include <cmath>

#include "dng/Tags.h"
#include "io/Errors.h"

namespace dng {
namespace {

// A 3x3 matrix from a tag of at least nine (s)rationals; false leaves the
// field untouched.
bool read_matrix(const TiffReader& r, const Ifd& ifd, uint16_t tag, std::array<float, 9>& out) {
  const IfdEntry* e = find_entry(ifd, tag);
  if (!e) return false;
  const std::vector<double> v =
      e->type == kSRational ? r.read_srational_array(*e) : r.read_rational_array(*e);
  // Checked before the first write, so a short tag cannot leave a half-filled matrix; values past
  // the ninth are ignored.
  if (v.size() < 9) return false;
  for (size_t i = 0; i < 9; ++i) out[i] = static_cast<float>(v[i]);
  return true;
}

// Tags the DNG format allows as SHORT, LONG or RATIONAL; reading integers as
// rationals would take their bytes in pairs and return nonsense.
std::vector<double> read_numbers(const TiffReader& r, const IfdEntry& e) {
  if (e.type == kShort) {
    const std::vector<uint16_t> v = r.read_u16_array(e);
    return std::vector<double>(v.begin(), v.end());
  }
  if (e.type == kLong) {
    const std::vector<uint32_t> v = r.read_u32_array(e);
    return std::vector<double>(v.begin(), v.end());
  }
  // Every other type is read as unsigned rationals, so a caller that may meet SRATIONAL has to
  // test for it first, as extract_level_details does.
  return r.read_rational_array(e);
}

void read_noise_profile(const TiffReader& r, const Ifd& ifd, NoiseProfile& np) {
  const IfdEntry* e = find_entry(ifd, tags::kNoiseProfile);
  // A count below 2 returns before present is set, and keeps v[1] out of reach of a short tag. Of
  // a longer profile only the first pair is kept: six doubles for three planes still give just
  // v[0] and v[1].
  if (!e || e->count < 2) return;
  np.present = true;
  const std::vector<double> v = r.read_double_array(*e);
  np.slope = v[0];
  np.offset = v[1];
}

void read_exif(const TiffReader& r, const Ifd& exif, DngImage& image) {
  if (const IfdEntry* e = find_entry(exif, tags::kExposureTime)) image.exposure_time = r.read_rational(*e);
  if (const IfdEntry* e = find_entry(exif, tags::kFNumber)) image.f_number = r.read_rational(*e);
  if (const IfdEntry* e = find_entry(exif, tags::kIsoSpeedRatings)) image.iso_speed = r.read_u16(*e);
  if (const IfdEntry* e = find_entry(exif, tags::kFocalLength)) image.focal_length = r.read_rational(*e);
}

}  // namespace

void extract_ifd0_metadata(const TiffReader& r, const Ifd& ifd0, DngImage& image) {
  // The result is dropped because no flag is kept for this matrix; the other three set theirs only
  // on true, so a flag is set here only once its matrix is filled.
  read_matrix(r, ifd0, tags::kColorMatrix1, image.color_matrix_1);
  if (read_matrix(r, ifd0, tags::kColorMatrix2, image.color_matrix_2)) image.has_color_matrix_2 = true;
  if (read_matrix(r, ifd0, tags::kForwardMatrix1, image.forward_matrix_1)) image.has_forward_matrix_1 = true;
  if (read_matrix(r, ifd0, tags::kForwardMatrix2, image.forward_matrix_2)) image.has_forward_matrix_2 = true;

  if (const IfdEntry* e = find_entry(ifd0, tags::kExifIfdPointer)) {
    const Ifd exif = r.read_ifd(r.read_u32(*e));
    read_exif(r, exif, image);
  }

  if (const IfdEntry* e = find_entry(ifd0, tags::kMake)) image.make = r.read_string(*e);
  if (const IfdEntry* e = find_entry(ifd0, tags::kModel)) image.model = r.read_string(*e);
  if (const IfdEntry* e = find_entry(ifd0, tags::kUniqueCameraModel)) image.unique_camera_model = r.read_string(*e);
  if (const IfdEntry* e = find_entry(ifd0, tags::kCameraSerialNumber)) image.serial_number = r.read_string(*e);
  if (const IfdEntry* e = find_entry(ifd0, tags::kAsShotNeutral)) image.as_shot_neutral = read_numbers(r, *e);
  // The exposure can be negative, so the signed form is read as such: -1 over 2 gives -0.5, where
  // an unsigned reading would give 2147483647.5.
  if (const IfdEntry* e = find_entry(ifd0, tags::kBaselineExposure))
    image.baseline_exposure = e->type == kSRational ? r.read_srational(*e) : r.read_rational(*e);
  if (const IfdEntry* e = find_entry(ifd0, tags::kCalibrationIlluminant1)) image.calibration_illuminant_1 = r.read_u16(*e);
  if (const IfdEntry* e = find_entry(ifd0, tags::kCalibrationIlluminant2)) image.calibration_illuminant_2 = r.read_u16(*e);
  read_noise_profile(r, ifd0, image.noise_profile);
  if (const IfdEntry* e = find_entry(ifd0, tags::kDngVersion)) {
    const std::vector<uint8_t> v = r.read_bytes(*e);
    for (size_t i = 0; i < v.size() && i < 4; ++i) image.dng_version[i] = v[i];
  }
}

void extract_raw_ifd_metadata(const TiffReader& r, const Ifd& ifd, DngImage& image) {
  if (const IfdEntry* e = find_entry(ifd, tags::kImageWidth)) image.width = r.read_u32(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kImageLength)) image.height = r.read_u32(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kBitsPerSample)) image.bits_per_sample = r.read_u16(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kSamplesPerPixel)) image.samples_per_pixel = r.read_u16(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kCompression)) image.compression = r.read_u16(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kPhotometricInterpretation))
    image.photometric_interpretation = r.read_u16(*e);

  const IfdEntry* tw = find_entry(ifd, tags::kTileWidth);
  const IfdEntry* tl = find_entry(ifd, tags::kTileLength);
  // One tile dimension alone is not enough: is_tiled and both sizes then stay as they were.
  if (tw && tl) {
    image.is_tiled = true;
    image.tile_width = r.read_u32(*tw);
    image.tile_length = r.read_u32(*tl);
  }

  // Uses the photometric value set just above, so that tag has to be read first. For other images
  // the CFA fields are not touched.
  if (image.photometric_interpretation == tags::kPhotometricCfa) {
    if (const IfdEntry* e = find_entry(ifd, tags::kCfaRepeatPatternDim)) {
      const std::vector<uint16_t> v = r.read_u16_array(*e);
      if (v.size() >= 2) {
        image.cfa_repeat_rows = v[0];
        image.cfa_repeat_cols = v[1];
      }
    }
    if (const IfdEntry* e = find_entry(ifd, tags::kCfaPattern)) image.cfa_pattern = r.read_bytes(*e);
    if (const IfdEntry* e = find_entry(ifd, tags::kCfaLayout)) image.cfa_layout = r.read_u16(*e);
  }

  if (const IfdEntry* e = find_entry(ifd, tags::kBlackLevelRepeatDim)) {
    const std::vector<uint16_t> v = r.read_u16_array(*e);
    if (v.size() >= 2) {
      image.black_level_repeat_rows = v[0];
      image.black_level_repeat_cols = v[1];
    }
  }
  if (const IfdEntry* e = find_entry(ifd, tags::kBlackLevel)) {
    // The stored type picks the reader, and each result ends up as doubles, so a rational level of
    // 1023/2 stays 511.5. A type other than these three leaves black_level unchanged.
    if (e->type == kShort) {
      const std::vector<uint16_t> v = r.read_u16_array(*e);
      image.black_level.assign(v.begin(), v.end());
    } else if (e->type == kLong) {
      const std::vector<uint32_t> v = r.read_u32_array(*e);
      image.black_level.assign(v.begin(), v.end());
    } else if (e->type == kRational) {
      image.black_level = r.read_rational_array(*e);
    }
  }
  if (const IfdEntry* e = find_entry(ifd, tags::kWhiteLevel)) {
    // Values are appended, not assigned, so the list must be empty on entry; a second call on the
    // same image would double it. white_level is the first entry.
    if (e->type == kShort) {
      const std::vector<uint16_t> v = r.read_u16_array(*e);
      image.white_level_per_sample.insert(image.white_level_per_sample.end(), v.begin(), v.end());
    } else {
      const std::vector<uint32_t> v = r.read_u32_array(*e);
      image.white_level_per_sample.insert(image.white_level_per_sample.end(), v.begin(), v.end());
    }
    if (!image.white_level_per_sample.empty()) image.white_level = image.white_level_per_sample.front();
  }
  if (const IfdEntry* e = find_entry(ifd, tags::kLinearizationTable))
    image.linearization_table = r.read_u16_array(*e);

  if (const IfdEntry* e = find_entry(ifd, tags::kActiveArea)) {
    const std::vector<uint32_t> v = r.read_u32_array(*e);
    // The flag is set only after all four values are copied, in tag order, which DNG defines as
    // top, left, bottom, right.
    if (v.size() >= 4) {
      for (size_t i = 0; i < 4; ++i) image.active_area[i] = v[i];
      image.has_active_area = true;
    }
  }
  if (const IfdEntry* e = find_entry(ifd, tags::kDefaultCropOrigin)) {
    const std::vector<double> v = read_numbers(r, *e);
    if (v.size() >= 2) image.default_crop_origin = {v[0], v[1]};
  }
  if (const IfdEntry* e = find_entry(ifd, tags::kDefaultCropSize)) {
    const std::vector<double> v = read_numbers(r, *e);
    if (v.size() >= 2) image.default_crop_size = {v[0], v[1]};
  }
  if (const IfdEntry* e = find_entry(ifd, tags::kOpcodeList1)) image.opcode_list_1 = r.read_bytes(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kOpcodeList2)) image.opcode_list_2 = r.read_bytes(*e);
  if (const IfdEntry* e = find_entry(ifd, tags::kOpcodeList3)) image.opcode_list_3 = r.read_bytes(*e);
  if (!image.noise_profile.present) read_noise_profile(r, ifd, image.noise_profile);
}

void extract_level_details(const TiffReader& r, const Ifd& ifd, DngImage& image) {
  // A tag that cannot be read is absent: it never fails a file that reads without it.
  const auto numbers = [&](uint16_t tag) -> std::vector<double> {
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e) return {};
    try {
      // Signed rationals are split off here because read_numbers has no branch for them and black
      // level deltas can be negative.
      return e->type == kSRational ? r.read_srational_array(*e) : read_numbers(r, *e);
    } catch (const ParseError&) {
      return {};
    }
  };
  // Whole numbers the type can hold; anything else (a rational -1.5, NaN)
  // cannot be converted.
  const auto whole = [](double v, double max) { return v >= 0 && v <= max && v == std::floor(v); };
  // Only the first value counts. An absent tag leaves sample_format alone, while 70000 is above
  // 65535 and gives 0.
  const std::vector<double> format = numbers(tags::kSampleFormat);
  // A SampleFormat no type holds reads as 0, which is refused as unsupported.
  if (!format.empty()) image.sample_format = whole(format[0], 65535) ? static_cast<uint16_t>(format[0]) : 0;
  // These are assigned even when empty, so an absent or unreadable tag clears what the image held.
  image.black_level_delta_h = numbers(tags::kBlackLevelDeltaH);
  image.black_level_delta_v = numbers(tags::kBlackLevelDeltaV);
  const std::vector<double> masked = numbers(tags::kMaskedAreas);
  // All or nothing: one value that is not a whole number in the 32-bit range drops every area of
  // the tag.
  if (std::all_of(masked.begin(), masked.end(), [&](double v) { return whole(v, 4294967295.0); }))
    for (double v : masked) image.masked_areas.push_back(static_cast<uint32_t>(v));
  // An area takes four numbers, so a trailing incomplete one is cut: 10 / 4 * 4 = 8 keeps two
  // areas.
  image.masked_areas.resize(image.masked_areas.size() / 4 * 4);
}

}  // namespace dng
