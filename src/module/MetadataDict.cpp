/*
 * Copies the fields of a DngImage into one flat Python dict, with only the noise profile nested.
 * Small helpers fix how each kind of field appears: matrices as 3x3 float arrays, sequences as
 * lists, opcode lists as raw bytes. Fields that may be absent become None, decided by an empty
 * container or by a presence flag. The caller must hold the interpreter lock.
 */
#include "module/MetadataDict.h"

#include <pybind11/numpy.h>

namespace py = pybind11;

namespace dng {
namespace {

// The nine values are in row order: m[5] lands in row 1, column 2. The view checks no indices, so
// the loops must stay within the shape made here.
py::array_t<float> make_matrix_array(const std::array<float, 9>& m) {
  py::array_t<float> a({py::ssize_t{3}, py::ssize_t{3}});
  auto view = a.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < 3; ++i)
    for (py::ssize_t j = 0; j < 3; ++j) view(i, j) = m[static_cast<size_t>(3 * i + j)];
  return a;
}

// The list is made at full length and its slots filled in turn, so the container's size() must
// match what the loop visits.
template <class Container>
py::list to_list(const Container& values) {
  py::list out(values.size());
  size_t i = 0;
  for (const auto& v : values) out[i++] = v;
  return out;
}

// Empty means absent here, and Python sees None; fields passed to to_list directly give []
// instead.
template <class Vector>
py::object list_or_none(const Vector& values) {
  if (values.empty()) return py::none();
  return to_list(values);
}

py::object bytes_or_none(const std::vector<uint8_t>& v) {
  if (v.empty()) return py::none();
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// Nine floats can't say by themselves that they are missing, so the flag decides and m is ignored
// without it.
py::object matrix_or_none(bool present, const std::array<float, 9>& m) {
  if (!present) return py::none();
  return make_matrix_array(m);
}

}  // namespace

py::dict build_metadata_dict(const DngImage& im, py::object raw, TextPolicy text) {
  py::dict d;
  d["raw"] = std::move(raw);
  d["width"] = im.width;
  d["height"] = im.height;
  d["bits_per_sample"] = im.bits_per_sample;
  d["compression"] = im.compression;
  d["photometric_interpretation"] = im.photometric_interpretation;
  d["samples_per_pixel"] = im.samples_per_pixel;
  d["is_tiled"] = im.is_tiled;
  d["tile_width"] = im.tile_width;
  d["tile_length"] = im.tile_length;
  d["cfa_pattern"] = to_list(im.cfa_pattern);
  d["cfa_repeat_rows"] = im.cfa_repeat_rows;
  d["cfa_repeat_cols"] = im.cfa_repeat_cols;
  d["cfa_layout"] = im.cfa_layout;
  d["black_level"] = to_list(im.black_level);
  d["white_level"] = im.white_level;
  // None when there are no values per sample; white_level above is filled in either case.
  d["white_level_per_sample"] = list_or_none(im.white_level_per_sample);
  d["linearization_table"] = list_or_none(im.linearization_table);
  d["black_level_repeat_rows"] = im.black_level_repeat_rows;
  d["black_level_repeat_cols"] = im.black_level_repeat_cols;
  d["color_matrix_1"] = make_matrix_array(im.color_matrix_1);
  d["color_matrix_2"] = matrix_or_none(im.has_color_matrix_2, im.color_matrix_2);
  d["calibration_illuminant_1"] = im.calibration_illuminant_1;
  d["calibration_illuminant_2"] = im.calibration_illuminant_2;
  d["forward_matrix_1"] = matrix_or_none(im.has_forward_matrix_1, im.forward_matrix_1);
  d["forward_matrix_2"] = matrix_or_none(im.has_forward_matrix_2, im.forward_matrix_2);
  d["as_shot_neutral"] = to_list(im.as_shot_neutral);
  d["active_area"] = to_list(im.active_area);
  // active_area is given whatever this flag says, so a reader must look here to tell whether the
  // file had one.
  d["has_active_area"] = im.has_active_area;
  d["default_crop_origin"] = to_list(im.default_crop_origin);
  d["default_crop_size"] = to_list(im.default_crop_size);
  d["baseline_exposure"] = im.baseline_exposure;
  d["iso_speed"] = im.iso_speed;
  d["exposure_time"] = im.exposure_time;
  d["f_number"] = im.f_number;
  d["focal_length"] = im.focal_length;
  py::dict noise;
  // slope and offset are stored even when present is false, and mean something only when it is
  // true.
  noise["present"] = im.noise_profile.present;
  noise["slope"] = im.noise_profile.slope;
  noise["offset"] = im.noise_profile.offset;
  d["noise_profile"] = noise;
  d["opcode_list_1"] = bytes_or_none(im.opcode_list_1);
  d["opcode_list_2"] = bytes_or_none(im.opcode_list_2);
  d["opcode_list_3"] = bytes_or_none(im.opcode_list_3);
  // The text policy reaches these four camera strings and nothing else in the dict.
  d["make"] = to_text(im.make, text);
  d["model"] = to_text(im.model, text);
  d["unique_camera_model"] = to_text(im.unique_camera_model, text);
  d["serial_number"] = to_text(im.serial_number, text);
  d["dng_version"] = to_list(im.dng_version);
  return d;
}

}  // namespace dng
