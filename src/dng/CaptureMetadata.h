// Where and how a picture was taken: orientation, capture time, GPS and XMP.
// Read only when asked for, and never fatal: a field whose tags cannot be
// read stays absent, so a file that reads without them reads with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tiff/TiffReader.h"

namespace dng {

struct GpsTags {
  std::string latitude_ref, longitude_ref;         // "N"/"S", "E"/"W"
  std::optional<std::array<double, 3>> latitude;   // degrees, minutes, seconds
  std::optional<std::array<double, 3>> longitude;
  std::optional<uint8_t> altitude_ref;             // 1: below sea level
  std::optional<double> altitude;                  // metres
  std::optional<std::array<double, 3>> time_stamp; // UTC hours, minutes, seconds
  std::string date_stamp;                          // "YYYY:MM:DD"
};

struct CaptureMetadata {
  uint16_t orientation = 1;
  std::string datetime_original;     // Exif "YYYY:MM:DD HH:MM:SS", empty when absent
  std::string offset_time_original;  // "+HH:MM", empty when absent
  std::optional<GpsTags> gps;
  std::optional<std::string> xmp;
};

CaptureMetadata read_capture_metadata(const TiffReader& reader, const Ifd& ifd0);

}  // namespace dng
