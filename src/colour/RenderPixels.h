// Camera RGB to the output image, pixel by pixel: the clip at the camera's
// white, the colour matrix, and for a display rendering the profile's
// tables, the exposure ramp, the tone curve and the output transfer curve;
// the result written in the file's orientation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/GainTablePixels.h"
#include "colour/HueSatTable.h"
#include "colour/MaskedTables.h"
#include "colour/RgbTableStep.h"
#include "dng/GainTableMap.h"

namespace dng::colour {

struct DisplayPixel;

struct RenderSteps {
  std::array<float, 3> clip{};   // each camera channel held at or below its white
  Matrix3 camera_to_working{};   // linear look: to the output space; display: to linear ProPhoto
  bool display = false;
  // Display only, in this order after the matrix and a clamp to [0, 1].
  HueSatTable hue_sat;
  GainTableMap gain_map;         // none when its gains are empty
  GainPlacement gain_placement;
  float ramp_black = 0, ramp_white = 1, ramp_round = 0;  // the exposure ramp (bk, wh, rho)
  HueSatTable look;
  std::vector<float> tone;       // n + 1 samples over [0, 1], applied keeping hue
  RgbTableStep rgb_table;        // the RGBTables background table; none when empty
  MaskedTables masked_tables;    // instead, tables named after semantic masks with their masks
  Matrix3 working_to_output{};
  std::vector<float> transfer;   // n + 1 samples over [0, 1]; empty: linear
  // An HDR profile: the ramp, gain map and output matrix unclamped, the
  // tables with a value axis and the tone curve on encoded values.
  bool hdr = false;
};

// Source pixels: W x H x 3 floats, rows `stride` floats apart.
struct RgbView {
  const float* data = nullptr;
  uint64_t width = 0, height = 0, stride = 0;
};

// Bands of rows of one W x H image rendered into its oriented output, by
// any number of workers at once.
class RenderBands {
 public:
  RenderBands(const RenderSteps& steps, uint64_t width, uint64_t height, unsigned orientation);
  // Rows [first, first + band.height) of the image, band's row 0 being row
  // `first`; out is the whole output, laid out as render() writes it.
  void rows(const RgbView& band, uint64_t first, float* out) const;
  void rows(const RgbView& band, uint64_t first, uint16_t* out) const;
  void rows(const RgbView& band, uint64_t first, uint8_t* out) const;

 private:
  template <class T>
  void rows_to(const RgbView& band, uint64_t first, T* out) const;
  template <class T>
  void display_rows(const RgbView& band, uint64_t first, T* out, const DisplayPixel& display,
                    const GainLookup* gain) const;
  struct Parts;
  const RenderSteps& steps_;
  uint64_t width_;
  std::shared_ptr<const Parts> parts_;
};

// out holds the oriented image (W x H, or H x W for orientations 5-8) of
// T = float (values as computed), uint16_t or uint8_t (rounded from [0, 1]).
void render(const RgbView& in, const RenderSteps& steps, unsigned orientation, float* out, unsigned threads);
void render(const RgbView& in, const RenderSteps& steps, unsigned orientation, uint16_t* out, unsigned threads);
void render(const RgbView& in, const RenderSteps& steps, unsigned orientation, uint8_t* out, unsigned threads);

}  // namespace dng::colour
