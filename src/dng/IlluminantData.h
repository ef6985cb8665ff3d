// IlluminantData1-3 (52533-52535): the light of a calibration whose
// CalibrationIlluminant is 255 (other), as a chromaticity or a spectrum.
// Parsed from the tag's bytes, in the file's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dng {

struct IlluminantData {
  uint16_t type = 0;                    // 0: x, y; 1: a spectrum
  double x = 0, y = 0;                  // type 0
  double first_nm = 0, spacing_nm = 0;  // type 1: where the samples lie
  std::vector<double> samples;          // type 1: relative power
};

// Nothing for data the reference would not use: a count outside 2 to 10000
// bytes, an unknown type, x or y outside [1e-6, 0.999999], a spectrum of
// fewer than 2 or more than 1000 samples, or a wavelength or spacing not
// above 0.
std::optional<IlluminantData> parse_illuminant_data(const uint8_t* data, size_t size, bool little_endian);

}  // namespace dng
