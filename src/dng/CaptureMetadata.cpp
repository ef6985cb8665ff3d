/*
 * Reads IFD 0 tag by tag into a CaptureMetadata, then follows its Exif and GPS pointers to the
 * directories they name. Each step runs in its own tolerant call, so a ParseError ends that step
 * and the next one still runs. A field is assigned only after its read has returned, so a failed
 * read cannot leave it half filled.
 */
#include "dng/CaptureMetadata.h"

#include "dng/Tags.h"

namespace dng {
namespace {

// Runs one read; a broken tag leaves its field as it was.
template <class Read>
void tolerant(Read read) {
  try {
    // Only ParseError is swallowed; anything else, such as std::bad_alloc, reaches the caller.
    read();
  } catch (const ParseError&) {
  }
}

std::optional<std::array<double, 3>> read_triple(const TiffReader& r, const Ifd& ifd, uint16_t tag) {
  const IfdEntry* e = find_entry(ifd, tag);
  // The count check is what allows v[0] to v[2] to be indexed below; values past the third are
  // ignored.
  if (!e || e->type != kRational || e->count < 3) return std::nullopt;
  const std::vector<double> v = r.read_rational_array(*e);
  return std::array<double, 3>{v[0], v[1], v[2]};
}

GpsTags read_gps(const TiffReader& r, const Ifd& gps) {
  GpsTags g;
  tolerant([&] {
    if (const IfdEntry* e = find_entry(gps, tags::kGpsLatitudeRef)) g.latitude_ref = r.read_string(*e);
  });
  tolerant([&] { g.latitude = read_triple(r, gps, tags::kGpsLatitude); });
  tolerant([&] {
    if (const IfdEntry* e = find_entry(gps, tags::kGpsLongitudeRef)) g.longitude_ref = r.read_string(*e);
  });
  tolerant([&] { g.longitude = read_triple(r, gps, tags::kGpsLongitude); });
  tolerant([&] {
    const IfdEntry* e = find_entry(gps, tags::kGpsAltitudeRef);
    if (e && e->count > 0) g.altitude_ref = r.read_bytes(*e)[0];
  });
  tolerant([&] {
    const IfdEntry* e = find_entry(gps, tags::kGpsAltitude);
    if (e && e->type == kRational && e->count > 0) g.altitude = r.read_rational(*e);
  });
  tolerant([&] { g.time_stamp = read_triple(r, gps, tags::kGpsTimeStamp); });
  tolerant([&] {
    if (const IfdEntry* e = find_entry(gps, tags::kGpsDateStamp)) g.date_stamp = r.read_string(*e);
  });
  return g;
}

}  // namespace

CaptureMetadata read_capture_metadata(const TiffReader& r, const Ifd& ifd0) {
  CaptureMetadata m;
  tolerant([&] {
    if (const IfdEntry* e = find_entry(ifd0, tags::kOrientation)) {
      const uint16_t v = r.read_u16(*e);
      // A value outside 1 to 8, such as 0 or 9, keeps the default of 1.
      if (v >= 1 && v <= 8) m.orientation = v;
    }
  });
  tolerant([&] {
    if (const IfdEntry* e = find_entry(ifd0, tags::kXmp)) {
      const std::vector<uint8_t> b = r.read_bytes(*e);
      m.xmp = std::string(b.begin(), b.end());
    }
  });
  tolerant([&] {
    const IfdEntry* e = find_entry(ifd0, tags::kExifIfdPointer);
    if (!e) return;
    const Ifd exif = r.read_ifd(r.read_u32(*e));
    // Nested so that an unreadable capture time does not also skip the time offset after it.
    tolerant([&] {
      if (const IfdEntry* d = find_entry(exif, tags::kDateTimeOriginal)) m.datetime_original = r.read_string(*d);
    });
    tolerant([&] {
      if (const IfdEntry* o = find_entry(exif, tags::kOffsetTimeOriginal)) m.offset_time_original = r.read_string(*o);
    });
  });
  tolerant([&] {
    const IfdEntry* e = find_entry(ifd0, tags::kGpsIfdPointer);
    if (!e) return;
    // Set once the directory itself reads, even if none of its fields do.
    m.gps = read_gps(r, r.read_ifd(r.read_u32(*e)));
  });
  return m;
}

}  // namespace dng
