/*
 * Builds one Python dict per image, in the order given, with the layout fields under fixed keys
 * and the tags in a nested dict under their names. It creates Python objects throughout, so the
 * caller must hold the interpreter lock.
 */
#include "module/ImageDirectoryList.h"

#include <type_traits>

namespace py = pybind11;

namespace dng {
namespace {

// Numbers become a list of floats even when there is one: a single 8 arrives as [8.0].
py::object value_object(const TagValue& v) {
  return std::visit(
      [](const auto& x) -> py::object {
        using T = std::decay_t<decltype(x)>;
        // The decoder returns a new reference, so it is stolen; borrowing it would leak the
        // string.
        if constexpr (std::is_same_v<T, std::string>) {
          // Text as stored; undecodable bytes are replaced, never refused.
          return py::reinterpret_steal<py::object>(
              PyUnicode_DecodeUTF8(x.data(), static_cast<Py_ssize_t>(x.size()), "replace"));
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          return py::bytes(reinterpret_cast<const char*>(x.data()), x.size());
        } else {
          py::list out;
          for (double d : x) out.append(d);
          return out;
        }
      },
      v);
}

}  // namespace

py::list image_directory_list(const std::vector<DirectoryImage>& images) {
  py::list out;
  for (const DirectoryImage& im : images) {
    py::dict d;
    d["kind"] = kind_name(im.kind);
    d["ifd"] = im.where;
    // 0 is a valid value here, so has_type decides on None. The casts give both arms of the
    // conditional one type.
    d["new_subfile_type"] = im.has_type ? py::object(py::int_(im.new_subfile_type)) : py::object(py::none());
    d["width"] = im.width;
    d["height"] = im.height;
    d["samples_per_pixel"] = im.samples_per_pixel;
    py::list bits;
    for (uint16_t b : im.bits_per_sample) bits.append(b);
    d["bits_per_sample"] = bits;
    d["sample_format"] = im.sample_format;
    d["compression"] = im.compression;
    d["photometric_interpretation"] = im.photometric;
    d["data"] = im.data_length ? py::object(py::make_tuple(im.data_offset, im.data_length)) : py::object(py::none());
    py::dict tags;
    for (const auto& [name, value] : im.tags) tags[py::str(name)] = value_object(value);
    d["tags"] = tags;
    out.append(d);
  }
  return out;
}

}  // namespace dng
