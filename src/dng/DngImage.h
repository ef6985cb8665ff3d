// The result of one parse: samples plus every metadata field, with the
// defaults that callers see for absent tags.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dng/CaptureMetadata.h"
#include "dng/CameraProfiles.h"
#include "dng/ImageDirectory.h"
#include "dng/ProfileTags.h"
#include "pixels/SampleBuffer.h"

namespace dng {

struct NoiseProfile {
  double slope = 0.0;
  double offset = 0.0;
  bool present = false;
};

struct DngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits_per_sample = 0;
  uint16_t samples_per_pixel = 0;
  uint32_t compression = 0;
  uint16_t photometric_interpretation = 0;
  SampleBuffer raw;
  bool is_tiled = false;
  uint32_t tile_width = 0;
  uint32_t tile_length = 0;
  uint16_t cfa_repeat_rows = 0;
  uint16_t cfa_repeat_cols = 0;
  std::vector<uint8_t> cfa_pattern;
  uint16_t cfa_layout = 0;
  uint16_t black_level_repeat_rows = 0;
  uint16_t black_level_repeat_cols = 0;
  std::vector<double> black_level;
  uint32_t white_level = 0;
  std::vector<uint32_t> white_level_per_sample;
  std::vector<uint16_t> linearization_table;
  // Per column and per row of the active area; empty when absent.
  std::vector<double> black_level_delta_h;
  std::vector<double> black_level_delta_v;
  // top, left, bottom, right of each masked area, in order.
  std::vector<uint32_t> masked_areas;
  std::array<float, 9> color_matrix_1{};
  std::array<float, 9> color_matrix_2{};
  bool has_color_matrix_2 = false;
  uint16_t calibration_illuminant_1 = 255;
  uint16_t calibration_illuminant_2 = 255;
  std::array<float, 9> forward_matrix_1{};
  std::array<float, 9> forward_matrix_2{};
  bool has_forward_matrix_1 = false;
  bool has_forward_matrix_2 = false;
  std::vector<double> as_shot_neutral;
  std::array<uint32_t, 4> active_area{};
  bool has_active_area = false;
  std::array<double, 2> default_crop_origin{};
  std::array<double, 2> default_crop_size{};
  double baseline_exposure = 0.0;
  double iso_speed = 0.0;
  double exposure_time = 0.0;
  double f_number = 0.0;
  double focal_length = 0.0;
  NoiseProfile noise_profile;
  std::vector<uint8_t> opcode_list_1;
  std::vector<uint8_t> opcode_list_2;
  std::vector<uint8_t> opcode_list_3;
  std::string make;
  std::string model;
  std::string unique_camera_model;
  std::string serial_number;
  std::array<uint8_t, 4> dng_version{};

  // Samples per pixel as the sample buffer holds them: at least one.
  uint64_t planes() const { return samples_per_pixel == 0 ? 1 : samples_per_pixel; }

  // SampleFormat (1 unsigned, 3 float); read by the wide parse only.
  uint16_t sample_format = 1;
  // The samples are float32, two 16-bit units each in `raw`.
  bool float_samples = false;
  float* float_data() { return reinterpret_cast<float*>(raw.data()); }
  const float* float_data() const { return reinterpret_cast<const float*>(raw.data()); }

  // Bytes of the file it came from: what its opcode lists may cost scales with it.
  uint64_t file_size = 0;
  // Where the raw image was found: its place in the SubIFDs list, or -1 for IFD0.
  int64_t raw_ifd_index = 0;
  // Every image of the file, when the parse was asked to list them.
  std::vector<DirectoryImage> directory;
  // Filled only when the parse options ask for it.
  CaptureMetadata capture;
  ProfileTags profile;  // with the capture metadata
  std::vector<CameraProfile> extra_profiles;  // ExtraCameraProfiles, with the capture metadata
};

}  // namespace dng
