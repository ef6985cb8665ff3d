// dng._core: the wide reader behind the dng package. The same parser as
// _dng with the wide parse options, over any byte source; files that cannot
// be opened raise OSError, bad content dng.DngError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string_view>

#include "io/Errors.h"
#include "io/FileSource.h"
#include "io/MemorySource.h"
#include "module/DevelopCalls.h"
#include "module/EncodeCalls.h"
#include "module/TagValues.h"
#include "module/Vc5Calls.h"
#include "module/FailureText.h"
#include "module/ImageDirectoryList.h"
#include "module/ImagecodecsDecoder.h"
#include "module/LinearArray.h"
#include "module/MetadataDict.h"
#include "module/OpcodeDict.h"
#include "module/ParseCall.h"
#include "module/PathArgument.h"
#include "module/RawArray.h"
#include "module/ResampleCalls.h"
#include "module/Text.h"
#include "pixels/JpegFrameHeader.h"

namespace py = pybind11;

namespace {

// None marks a value the file does not have, so Python can tell it from a stored 0.
template <class T>
py::object optional_value(const std::optional<T>& v) {
  if (!v) return py::none();
  return py::cast(*v);
}

py::object triple(const std::optional<std::array<double, 3>>& v) {
  if (!v) return py::none();
  return py::make_tuple((*v)[0], (*v)[1], (*v)[2]);
}

// ProfileGainTableMap as its fields and its gains, (V, H, N) float32; None without one.
py::object gain_table_map_dict(const dng::ProfileTags& p) {
  if (!p.gain_table_map) return py::none();
  const dng::GainTableMap& m = *p.gain_table_map;
  py::dict d;
  d["tag"] = p.gain_table_map_tag;
  // Lists, as JSON gives them back (dng-stack stores the metadata so).
  d["points"] = py::cast(std::vector<uint32_t>{m.points_v, m.points_h});
  d["spacing"] = py::cast(std::vector<double>{m.spacing_v, m.spacing_h});
  d["origin"] = py::cast(std::vector<double>{m.origin_v, m.origin_h});
  d["table_points"] = m.table_points;
  d["weights"] = py::cast(std::vector<double>(m.weights.begin(), m.weights.end()));
  // data_type is used as an index without a check, so it must already be 0 to 3 here.
  static const char* kTypes[] = {"uint8", "uint16", "float16", "float32"};
  d["data_type"] = kTypes[m.data_type];
  d["gamma"] = m.gamma;
  d["gain_range"] = py::cast(std::vector<double>{m.gain_min, m.gain_max});
  py::array_t<float> gains({static_cast<py::ssize_t>(m.points_v), static_cast<py::ssize_t>(m.points_h),
                            static_cast<py::ssize_t>(m.table_points)});
  // Fills the array with no size check: gains must hold exactly V * H * N values, for example 2 *
  // 3 * 257 = 1542.
  std::copy(m.gains.begin(), m.gains.end(), gains.mutable_data());
  d["gains"] = gains;
  return d;
}

// RGBTables: the method and each table, its samples (D, D, D, 3) uint16; None without.
py::object rgb_tables_dict(const dng::ProfileTags& p) {
  if (!p.rgb_tables) return py::none();
  py::list tables;
  for (const dng::RgbTable& t : p.rgb_tables->tables) {
    py::dict d;
    // Lenient, so a table name that is not UTF-8 does not fail the whole call.
    d["name"] = dng::to_text(t.name, dng::TextPolicy::kLenient);
    d["divisions"] = t.divisions;
    d["sample_type"] = t.sample_type;
    d["curve"] = t.curve;
    d["primaries"] = t.primaries;
    d["gamut"] = t.gamut;
    const auto n = static_cast<py::ssize_t>(t.divisions);
    // Three axes of equal length and three values per entry: 32 divisions give 32 * 32 * 32 * 3 =
    // 98304 samples, and t.samples must not hold more than that.
    py::array_t<uint16_t> samples({n, n, n, py::ssize_t{3}});
    std::copy(t.samples.begin(), t.samples.end(), samples.mutable_data());
    d["samples"] = samples;
    tables.append(d);
  }
  py::dict out;
  out["method"] = p.rgb_tables->method;
  out["tables"] = tables;
  return out;
}

// A profile's tags as stored: numbers and text by tag, the gain table map,
// IlluminantData by tag and RGBTables.
void profile_fields(const dng::ProfileTags& p, py::dict& d) {
  // Runs once for the image's own profile, straight into the capture dict, and once for each extra
  // profile, into that profile's dict. Both therefore have the same keys, and each key is set even
  // when the file lacks the tag.
  py::dict numbers;
  for (const auto& [tag, v] : p.numbers) numbers[py::int_(tag)] = py::cast(v);
  // Text shares the dict with the numbers, so a tag found in both maps would end up as its text.
  // It stays bytes, which leaves the decoding to Python.
  for (const auto& [tag, t] : p.text) numbers[py::int_(tag)] = py::bytes(t);
  d["profile"] = numbers;
  d["gain_table_map"] = gain_table_map_dict(p);
  py::dict lights;
  for (const auto& [tag, light] : p.illuminant_data) {
    py::dict l;
    l["type"] = light.type;
    // Type 0 is a single chromaticity point. Other types carry a spectrum sampled at even steps:
    // with first_nm 380 and spacing_nm 5, samples[2] belongs to 390 nm.
    if (light.type == 0) {
      l["xy"] = py::cast(std::vector<double>{light.x, light.y});
    } else {
      l["first_nm"] = light.first_nm;
      l["spacing_nm"] = light.spacing_nm;
      l["samples"] = py::cast(light.samples);
    }
    lights[py::int_(tag)] = l;
  }
  d["illuminant_data"] = lights;
  d["rgb_tables"] = rgb_tables_dict(p);
  // The hint is given only inside this dict, so without a dynamic range it does not appear at all.
  if (p.dynamic_range) {
    py::dict range;
    range["dynamic_range"] = *p.dynamic_range;
    range["hint_max_output_value"] = p.hint_max_output;
    d["dynamic_range"] = range;
  } else {
    d["dynamic_range"] = py::none();
  }
}

// The capture fields as stored; the package turns them into their final form.
py::dict capture_dict(const dng::DngImage& image) {
  const dng::CaptureMetadata& c = image.capture;
  py::dict d;
  d["raw_ifd_index"] = image.raw_ifd_index;
  d["orientation"] = c.orientation;
  // Handed over as bytes: making a Python str from a std::string throws when the text is not
  // UTF-8.
  d["datetime_original"] = py::bytes(c.datetime_original);
  d["offset_time_original"] = py::bytes(c.offset_time_original);
  if (c.gps) {
    const dng::GpsTags& g = *c.gps;
    py::dict gps;
    gps["latitude_ref"] = py::bytes(g.latitude_ref);
    gps["latitude"] = triple(g.latitude);
    gps["longitude_ref"] = py::bytes(g.longitude_ref);
    gps["longitude"] = triple(g.longitude);
    // In Exif, an altitude reference of 0 means above sea level, so a missing one has to be None
    // and not 0.
    gps["altitude_ref"] = optional_value(g.altitude_ref);
    gps["altitude"] = optional_value(g.altitude);
    gps["time_stamp"] = triple(g.time_stamp);
    gps["date_stamp"] = py::bytes(g.date_stamp);
    d["gps"] = gps;
  } else {
    d["gps"] = py::none();
  }
  // Both branches are wrapped in py::object because the conditional operator needs one common
  // type.
  d["xmp"] = c.xmp ? py::object(py::bytes(*c.xmp)) : py::object(py::none());
  profile_fields(image.profile, d);
  py::list extra;
  for (const dng::CameraProfile& p : image.extra_profiles) {
    py::dict e;
    e["name"] = py::bytes(p.name);
    profile_fields(p.tags, e);
    extra.append(e);
  }
  d["extra_profiles"] = extra;
  return d;
}

// An empty list and a missing tag look the same here: both give None.
py::object list_or_none(const std::vector<double>& v) {
  if (v.empty()) return py::none();
  py::list out;
  for (double x : v) out.append(x);
  return out;
}

// The keys only this reader gives, besides the capture fields.
py::dict wide_dict(const dng::DngImage& image) {
  py::dict d;
  d["black_level_delta_h"] = list_or_none(image.black_level_delta_h);
  d["black_level_delta_v"] = list_or_none(image.black_level_delta_v);
  if (image.masked_areas.empty()) {
    d["masked_areas"] = py::none();
  } else {
    py::list areas;
    // The areas are stored flat, four numbers each: 8 numbers give two lists. A rest of fewer than
    // four is left out, so 10 numbers also give two.
    for (size_t i = 0; i + 4 <= image.masked_areas.size(); i += 4) {
      py::list area;
      for (size_t k = 0; k < 4; ++k) area.append(image.masked_areas[i + k]);
      areas.append(area);
    }
    d["masked_areas"] = areas;
  }
  py::dict lists;
  lists["list_1"] = dng::opcode_list_object(image.opcode_list_1);
  lists["list_2"] = dng::opcode_list_object(image.opcode_list_2);
  lists["list_3"] = dng::opcode_list_object(image.opcode_list_3);
  d["opcodes"] = lists;
  d["sample_format"] = image.sample_format;
  // Sample format 3 is IEEE floating point in TIFF; any other value is reported as uint16.
  d["dtype"] = image.sample_format == 3 ? "float32" : "uint16";
  return d;
}

// What a call returns: the samples alone, the samples and the metadata, the
// metadata alone (no sample read), or the linear image.
// kImages: the list of the file's images; kImage: one of them (its samples,
// and its directory's fields in a dict).
enum Want { kRaw = 0, kAll = 1, kInfo = 2, kLinear = 3, kImages = 4, kImage = 5 };

// Turns a Want into parse switches: capture metadata is read for kAll, kInfo and kLinear, and
// samples for kRaw, kAll, kLinear and kImage. want comes from Python as a plain int, so the
// numbers in the enum are part of the interface with the package and cannot be changed on one side
// alone.
dng::ParseOptions options_for(int want, unsigned threads, int64_t image = -1) {
  // Static because the options keep only its address, which must stay valid for as long as a parse
  // uses them.
  static const dng::ImagecodecsDecoder codecs;
  dng::ParseOptions o = dng::ParseOptions::wide();
  o.capture_metadata = want != kRaw && want != kImages && want != kImage;
  o.read_samples = want != kInfo && want != kImages;
  o.list_images = want == kImages;
  // An index passed along with another want is dropped here.
  o.image_index = want == kImage ? image : -1;
  o.external = &codecs;
  o.threads = threads;
  return o;
}

// The package has checked out's type, dtype and layout.
dng::NumpySamples samples_into(const py::object& out) {
  if (out.is_none()) return dng::NumpySamples();
  return dng::NumpySamples(py::reinterpret_borrow<py::array>(out));
}

// samples must be the object this image was parsed with, since it keeps the array that a borrowed
// image.raw points into. load_source returns earlier for kLinear, so only kAll and kInfo reach the
// dict below.
py::object result(const dng::DngImage& image, const dng::NumpySamples& samples, int want) {
  if (want == kRaw || want == kImage) return samples.array_for(image);
  if (want == kImages) return dng::image_directory_list(image.directory);
  py::dict d = dng::build_metadata_dict(image, want == kAll ? py::object(samples.array_for(image)) : py::none(),
                                        dng::TextPolicy::kLenient);
  // The key is taken out, not left as None. It has to be there: deleting a missing key would leave
  // a Python error pending.
  if (want == kInfo) PyDict_DelItemString(d.ptr(), "raw");
  d["_capture"] = capture_dict(image);
  d["_wide"] = wide_dict(image);
  return d;
}

// (opcodes, clip, as_float) as the package hands them over.
dng::LinearOptions linear_options(const py::tuple& linear, unsigned threads) {
  dng::LinearOptions o;
  o.opcodes = linear[0].cast<bool>();
  o.clip = linear[1].cast<bool>();
  o.as_float = linear[2].cast<bool>();
  o.threads = threads;
  return o;
}

// One call on a source, its failures said for a user.
py::object load_source(const dng::ByteSource& source, int want, unsigned threads, const py::object& out,
                       const py::tuple& linear, int64_t image) {
  try {
    // The linear tuple is unpacked only for this want, so the others may pass any tuple. This
    // parse does not go through parse_source_without_gil, so the callback itself neither releases
    // the lock nor sets an allocator, and out is passed on as it came.
    if (want == kLinear)
      return dng::linear_array([&](const dng::ParseOptions& o) { return dng::parse_dng(source, o); },
                               options_for(want, threads), linear_options(linear, threads), out);
    dng::NumpySamples samples = samples_into(out);
    const dng::DngImage parsed = dng::parse_source_without_gil(source, samples, options_for(want, threads, image));
    return result(parsed, samples, want);
  } catch (const dng::ParseError& e) {
    // Caught here and not in the module's translator because the description is made from the
    // source, which is gone once the caller has returned.
    std::string said = dng::describe_failure(e, source);
    // With nothing to add, the bare throw passes on the original exception with its own type; a
    // new text needs a new FormatError.
    if (said == e.what()) throw;
    throw dng::FormatError(said);
  }
}

py::object load_path(const dng::FsPath& path, int want, unsigned threads, const py::object& out,
                     const py::tuple& linear, int64_t image) {
  // Opened outside load_source's try, so a failure to open goes to the module's translator
  // unchanged.
  const dng::FileSource file(path.bytes);
  return load_source(file, want, threads, out, linear, image);
}

// Held for the parse: the exporter cannot resize or free the bytes meanwhile.
class HeldBuffer {
 public:
  explicit HeldBuffer(py::handle obj) {
    // The parser gets one flat run of bytes, so a buffer with gaps, such as a memoryview slice
    // with a step, is refused with the exporter's own error. When the constructor throws, the
    // destructor does not run, so a view that was never obtained is not released.
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
  }
  // Needs the interpreter lock, which the parse has taken back by the time the holder goes out of
  // scope.
  ~HeldBuffer() { PyBuffer_Release(&view_); }
  // A copy would release the same view twice.
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  // len counts bytes, not items, whatever the item type of the exporter.
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

py::object load_buffer(const py::object& buffer, int want, unsigned threads, const py::object& out,
                       const py::tuple& linear, int64_t image) {
  // Declared before the source so that it is destroyed after it: the source is given a pointer
  // into these bytes.
  const HeldBuffer held(buffer);
  const dng::MemorySource source(held.data(), held.size());
  return load_source(source, want, threads, out, linear, image);
}

py::object load_fd(int fd, const dng::FsPath& name, int want, unsigned threads, const py::object& out,
                   const py::tuple& linear, int64_t image) {
  const dng::FileSource source = dng::FileSource::borrow(fd, name.bytes);
  return load_source(source, want, threads, out, linear, image);
}

// Rewords failures as load_source does, so the same broken file gives the same message from either
// kind of call.
py::tuple tags_of(const dng::ByteSource& source, int64_t index) {
  try {
    return dng::tag_walk(source, index);
  } catch (const dng::ParseError& e) {
    std::string said = dng::describe_failure(e, source);
    if (said == e.what()) throw;
    throw dng::FormatError(said);
  }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The parser behind the dng package.";
  // Derived from RuntimeError, so Python code that catches RuntimeError catches this too.
  py::register_local_exception<dng::ParseError>(m, "DngError", PyExc_RuntimeError);
  // Local to this module, so _dng keeps its own errors; registered last, so tried first.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that neither catch takes leaves the lambda again, and pybind11 then tries the
      // next translator.
      if (p) std::rethrow_exception(p);
    } catch (const dng::OpenError& e) {
      // The reverse of the encoding in FsPath: the filename on the OSError names the same file
      // again, even when its bytes are not UTF-8.
      const py::str filename = py::reinterpret_steal<py::str>(
          PyUnicode_DecodeFSDefaultAndSize(e.path().data(), static_cast<Py_ssize_t>(e.path().size())));
      // Set just before the call that reads it, since the decoding above may change errno. Python
      // picks the subclass from the number, so ENOENT arrives as FileNotFoundError.
      errno = e.sys_errno();
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    } catch (const std::bad_alloc&) {
      // pybind11 maps bad_alloc to MemoryError by itself; this only gives it a clearer text.
      PyErr_SetString(PyExc_MemoryError, "not enough memory to read the file");
    }
  });
  m.def("load_path", &load_path, py::arg("path"), py::arg("want"), py::arg("threads"), py::arg("out"),
        py::arg("linear"), py::arg("image") = -1);
  m.def("load_buffer", &load_buffer, py::arg("buffer"), py::arg("want"), py::arg("threads"), py::arg("out"),
        py::arg("linear"), py::arg("image") = -1);
  m.def("load_fd", &load_fd, py::arg("fd"), py::arg("name"), py::arg("want"), py::arg("threads"), py::arg("out"),
        py::arg("linear"), py::arg("image") = -1);
  // The file's directories [(path, kind)], and the tags of one of them.
  m.def("tags_fd", [](int fd, const dng::FsPath& name, int64_t index) {
    const dng::FileSource source = dng::FileSource::borrow(fd, name.bytes);
    return tags_of(source, index);
  }, py::arg("fd"), py::arg("name"), py::arg("index"));
  m.def("tags_buffer", [](const py::object& buffer, int64_t index) {
    // As in load_buffer, the holder must come before the source that reads from it.
    const HeldBuffer held(buffer);
    const dng::MemorySource source(held.data(), held.size());
    return tags_of(source, index);
  }, py::arg("buffer"), py::arg("index"));
  // The frame a JPEG stream declares: (SOF marker, width, height, components, precision), or None.
  m.def("jpeg_frame", [](const py::bytes& stream) -> py::object {
    // A view, not a copy: the stream argument keeps the bytes alive for the length of the call.
    const std::string_view bytes = stream;
    const auto f = dng::jpeg_frame_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!f) return py::none();
    return py::make_tuple(f->marker, f->width, f->height, f->components, f->precision);
  }, py::arg("stream"));
  dng::add_develop_calls(m);
  dng::add_resample_calls(m);
  dng::add_encode_calls(m);
  dng::add_vc5_calls(m);
  m.attr("__version__") = DNG_VERSION;
}
