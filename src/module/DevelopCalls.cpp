/*
 * Checks Python arguments, turns them into the structures the demosaic, opcode-list, render and
 * banded develop kernels take, and runs those kernels with the GIL released. The calls that return
 * pixels choose a sample type from the dtype, allocate the numpy result and take its raw pointer
 * while the GIL is still held, then let the kernel fill it. render and develop_mosaic read their
 * steps dict through the same steps_of, so a dict means the same to both. Refused arguments leave
 * as std::invalid_argument, which pybind11 raises as ValueError.
 */
#include "module/DevelopCalls.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "colour/DisplayRows.h"
#include "colour/RenderPixels.h"
#include "demosaic/Bilinear.h"
#include "demosaic/Directional.h"
#include "develop/BandedDevelop.h"
#include "dng/RowBands.h"
#include "io/Errors.h"
#include "module/PlainArray.h"
#include "opcodes/ApplyList.h"
#include "opcodes/ListWork.h"
#include "opcodes/OpcodeList.h"

namespace py = pybind11;

namespace dng {
namespace {

// Height comes first here, as numpy orders a shape, while Region, Mosaic and the size checks take
// width first.
template <class T>
CArray<T> rgb_array(uint64_t h, uint64_t w) {
  // The casts are needed: a braced list does not accept the narrowing from uint64_t to the signed
  // py::ssize_t.
  return plain_array<T>({static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(w), py::ssize_t{3}});
}

// A float32 array of the shape given, for the linear image develop reads.
py::array plain_float_array(const std::vector<py::ssize_t>& shape) { return plain_array<float>(shape); }

// Demosaics the whole mosaic when region is None, else only the rectangle given. The region
// arrives as edges and goes on as origin and size: (2, 4, 10, 8) becomes Region{2, 4, 8, 4}, so
// the result has 4 rows of 8 pixels.
template <class T>
py::array demosaic_as(const py::array& mosaic, const demosaic::BayerLayout& layout, const std::string& method,
                      const py::object& region, unsigned threads) {
  if (mosaic.ndim() != 2) throw std::invalid_argument("the mosaic must be a 2-D array (H, W)");
  const auto in = py::reinterpret_borrow<CArray<T>>(mosaic);
  const auto h = static_cast<uint64_t>(in.shape(0)), w = static_cast<uint64_t>(in.shape(1));
  demosaic::check_size(w, h);
  demosaic::Region r{0, 0, w, h};
  if (!region.is_none()) {
    const auto v = region.cast<std::array<uint64_t, 4>>();  // left, top, right, bottom
    // This must come before the subtraction below, which is unsigned: a left of 5 with a right of
    // 3 would give a width near 2^64. Equal edges pass here and make an empty region, which is
    // left to check_region.
    if (v[2] < v[0] || v[3] < v[1]) throw std::invalid_argument("the region's right and bottom come after its left and top");
    r = {v[0], v[1], v[2] - v[0], v[3] - v[1]};
  }
  demosaic::check_region(r, w, h);
  CArray<T> out = rgb_array<T>(r.height, r.width);
  const demosaic::Mosaic<T> m{in.data(), w, h, w};
  T* o = out.mutable_data();
  // The pointers were taken above under the GIL, so the kernel works on plain memory while other
  // Python threads run.
  py::gil_scoped_release release;
  if (method == "bilinear") {
    demosaic::bilinear(m, layout, r, o, threads);
  } else if constexpr (std::is_same_v<T, float>) {
    demosaic::directional(m, layout, r, o, threads);
  }
  return out;
}

py::array demosaic_call(const py::array& mosaic, const std::array<uint8_t, 4>& pattern, const std::string& method,
                        const py::object& region, unsigned threads) {
  // Tested first, so that from here on a method that is not "bilinear" can only be "directional";
  // demosaic_as relies on this when it branches.
  if (method != "bilinear" && method != "directional")
    throw std::invalid_argument("method must be 'directional' or 'bilinear', not '" + method + "'");
  const demosaic::BayerLayout layout = demosaic::bayer_layout(pattern);
  if (py::isinstance<CArray<float>>(mosaic) && mosaic.dtype().is(py::dtype::of<float>()))
    return demosaic_as<float>(mosaic, layout, method, region, threads);
  if (mosaic.dtype().is(py::dtype::of<uint16_t>())) {
    // Refused here because demosaic_as compiles its directional branch for float alone; a uint16
    // call would run no kernel and return an array nobody had filled.
    if (method != "bilinear") throw std::invalid_argument("16-bit mosaics are demosaiced by 'bilinear' only");
    return demosaic_as<uint16_t>(mosaic, layout, method, region, threads);
  }
  throw std::invalid_argument("the mosaic must be float32 or uint16");
}

// The list applied to a float (H, W, C) image in place; code_unit: one
// 16-bit code in its values (the unit of Delta opcodes).
opcodes::OpcodeList parsed_list(const std::string& bytes, const std::string& name) {
  try {
    return opcodes::parse_opcode_list(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } catch (const ParseError& e) {
    // A parser error is rethrown with the list's name in front, so the message tells which list is
    // bad.
    throw FormatError(name + ": " + e.what());
  }
}

// The list's work bound on an image of this size, from the header alone:
// refused before a sample is decoded.
void check_list_call(const py::bytes& data, const std::string& name, uint64_t width, uint64_t height,
                     uint64_t planes, uint64_t file_bytes) {
  const std::string bytes = data;
  // No bytes means no list, here as in apply_list_call, and the parser is not handed an empty
  // buffer.
  if (bytes.empty()) return;
  opcodes::check_list_work(parsed_list(bytes, name), width, height, planes, file_bytes, name);
}

// Works on the caller's own memory, so the image should arrive as a C-contiguous float32 array:
// where pybind11 has to convert the argument, the list acts on the converted copy. Nothing is
// returned; the changed samples are the result.
void apply_list_call(py::array_t<float, py::array::c_style> image, const py::bytes& data, const std::string& name,
                     float code_unit, double pixel_aspect, uint64_t file_bytes, unsigned threads) {
  if (image.ndim() != 3) throw std::invalid_argument("the image must be (H, W, C)");
  const std::string bytes = data;
  if (bytes.empty()) return;
  const opcodes::OpcodeList list = parsed_list(bytes, name);
  const auto h = static_cast<uint64_t>(image.shape(0)), w = static_cast<uint64_t>(image.shape(1));
  const auto c = static_cast<uint64_t>(image.shape(2));
  // The last field is the row step counted in samples, not bytes: an RGB image 6000 pixels wide
  // steps by 18000.
  opcodes::ImageView<float> view{image.mutable_data(), w, h, c, w * c};
  opcodes::ApplyContext context;
  context.clip = true;
  context.code_unit = code_unit;
  context.pixel_aspect = pixel_aspect;
  context.warps = true;
  context.file_bytes = file_bytes;
  // Gives the list code a row loop bound to this call's thread count. The for_rows called inside
  // is the free function of this namespace, not the context's field of the same name.
  context.for_rows = [threads](uint64_t n, const std::function<void(uint64_t, uint64_t)>& body) {
    for_rows(n, threads, body);
  };
  py::gil_scoped_release release;
  opcodes::apply_opcode_list(list, view, context, name);
  // The view is passed as a variable, so an opcode that trims the image shows up as a changed size
  // or start. The numpy array cannot follow such a change, hence the error; samples may already
  // have been altered by then.
  if (view.width != w || view.height != h || view.data != image.data())
    throw UnsupportedError(name + ": TrimBounds cannot act on the demosaiced image");
}

// Takes whatever numpy can turn into nine floats, read in row order. Only the count is tested, so
// a flat sequence of nine passes as well as a 3x3 array. ensure clears the Python error and
// returns an empty handle when it cannot convert, which the next test catches.
colour::Matrix3 matrix3(const py::handle& m) {
  const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(m);
  if (!a || a.size() != 9) throw std::invalid_argument("a 3x3 matrix is needed");
  colour::Matrix3 out{};
  std::copy(a.data(), a.data() + 9, out.begin());
  return out;
}

// None becomes an empty vector, which is how an absent table is told from one with samples. The
// values are copied out in C order, so the result owns its memory and can be read once the GIL is
// released.
std::vector<float> floats(const py::handle& v) {
  if (v.is_none()) return {};
  const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(v);
  if (!a) throw std::invalid_argument("an array of numbers is needed");
  return {a.data(), a.data() + a.size()};
}

// Expects a tuple of (hues, sats, vals), the data and the sRGB flag; None gives a
// default-constructed table. check runs last, when the divisions and the data it can compare are
// both in place.
colour::HueSatTable table(const py::handle& t) {
  colour::HueSatTable out;
  if (t.is_none()) return out;
  const auto parts = t.cast<py::tuple>();
  const auto dims = parts[0].cast<std::array<uint32_t, 3>>();
  out.hues = dims[0], out.sats = dims[1], out.vals = dims[2];
  out.data = floats(parts[1]);
  out.srgb_encoded = parts[2].cast<bool>();
  out.check();
  return out;
}

// ProfileGainTableMap as dng.load gives it.
GainTableMap gain_map(const py::handle& h) {
  const auto d = h.cast<py::dict>();
  GainTableMap m;
  const auto points = d["points"].cast<std::array<uint32_t, 2>>();
  const auto spacing = d["spacing"].cast<std::array<double, 2>>();
  const auto origin = d["origin"].cast<std::array<double, 2>>();
  m.points_v = points[0], m.points_h = points[1];
  m.spacing_v = spacing[0], m.spacing_h = spacing[1];
  m.origin_v = origin[0], m.origin_h = origin[1];
  m.table_points = d["table_points"].cast<uint32_t>();
  m.weights = d["weights"].cast<std::array<float, 5>>();
  m.gamma = d["gamma"].cast<float>();
  m.gains = floats(d["gains"]);
  // Written as !(x > 0) so that a NaN spacing is refused too; x <= 0 would let it through. The
  // count starts from a uint64_t so the product is not taken in 32 bits, where 65536 x 65536 x 1
  // would wrap to 0 and match an empty gains array.
  if (m.points_v < 1 || m.points_h < 1 || m.table_points < 1 || !(m.spacing_v > 0) || !(m.spacing_h > 0) ||
      m.gains.size() != uint64_t{m.points_v} * m.points_h * m.table_points)
    throw std::invalid_argument("the gain table map's gains do not fill its points");
  return m;
}

// Serves both the single table and the entries of the masked list, whose dicts hold these same
// keys plus a mask. encode and decode may be None, which leaves them empty.
colour::RgbTableStep rgb_table(const py::dict& t) {
  colour::RgbTableStep r;
  r.divisions = t["divisions"].cast<uint32_t>();
  r.samples = floats(t["samples"]);
  r.to_table = matrix3(t["to_table"]);
  r.from_table = matrix3(t["from_table"]);
  r.extend = t["extend"].cast<bool>();
  r.hdr = t["hdr"].cast<bool>();
  r.encode = floats(t["encode"]);
  r.decode = floats(t["decode"]);
  r.check();
  return r;
}

// Builds the kernels' steps from the dict and copies every array, so nothing in the result refers
// to Python memory. It reads Python objects, so callers run it before they release the GIL. Keys
// fetched without a contains test are required, and a missing one raises KeyError.
colour::RenderSteps steps_of(const py::dict& d) {
  colour::RenderSteps s;
  s.clip = d["clip"].cast<std::array<float, 3>>();
  s.camera_to_working = matrix3(d["camera_to_working"]);
  s.display = d["display"].cast<bool>();
  // A dict for undisplayed output needs only the three keys read so far; the rest are not looked
  // up, and the table checks at the end do not apply.
  if (!s.display) return s;
  s.hue_sat = table(d["hue_sat"]);
  if (d.contains("gain_placement")) {
    const auto g = d["gain_placement"].cast<std::array<double, 5>>();  // left, top, width, height, 2^E
    s.gain_placement = {g[0], g[1], g[2], g[3], static_cast<float>(g[4])};
  }
  // A missing key and None both leave the field at its default. The contains test has to come
  // first, since fetching an absent key raises.
  if (d.contains("gain_map") && !d["gain_map"].is_none()) s.gain_map = gain_map(d["gain_map"]);
  const auto r = d["ramp"].cast<std::array<float, 3>>();
  s.ramp_black = r[0], s.ramp_white = r[1], s.ramp_round = r[2];
  s.look = table(d["look"]);
  if (d.contains("rgb_table") && !d["rgb_table"].is_none()) s.rgb_table = rgb_table(d["rgb_table"].cast<py::dict>());
  if (d.contains("masked_tables") && !d["masked_tables"].is_none()) {
    const auto m = d["masked_tables"].cast<py::dict>();
    s.masked_tables.sequential = m["sequential"].cast<bool>();
    for (const py::handle t : m["tables"].cast<py::list>()) {
      const auto entry = t.cast<py::dict>();
      s.masked_tables.tables.push_back({rgb_table(entry), entry["mask"].cast<int>()});
    }
    const auto levels = m["levels"].cast<std::vector<float>>();
    const auto masks = m["masks"].cast<py::list>();
    // Levels and masks are paired by position, so the loop below can index both lists with k.
    if (levels.size() != masks.size()) throw std::invalid_argument("each mask needs its levels");
    for (size_t k = 0; k < levels.size(); ++k) {
      const auto mask = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(masks[k]);
      if (!mask || mask.ndim() != 2) throw std::invalid_argument("a mask must be a 2-D array");
      colour::MaskView v;
      v.height = static_cast<uint32_t>(mask.shape(0)), v.width = static_cast<uint32_t>(mask.shape(1));
      // Copied because ensure may have made a temporary array, which goes away at the end of this
      // pass of the loop.
      v.values.assign(mask.data(), mask.data() + mask.size());
      v.levels = levels[k];
      s.masked_tables.masks.push_back(std::move(v));
    }
    // Runs only after both the tables and the masks have been filled in.
    s.masked_tables.check();
  }
  s.tone = floats(d["tone"]);
  s.working_to_output = matrix3(d["working_to_output"]);
  s.transfer = floats(d["transfer"]);
  s.hdr = d.contains("hdr") && d["hdr"].cast<bool>();
  // The tone table is required: None, no samples or one sample is refused. The transfer table may
  // be empty, but one sample is refused there as well.
  if (s.tone.size() < 2 || (!s.transfer.empty() && s.transfer.size() < 2))
    throw std::invalid_argument("tone and transfer tables need 2 samples at least");
  return s;
}

// Orientations 5 to 8 swap rows and columns, so the result is sized the other way round: an input
// 4000 wide and 3000 high gives 4000 rows of 3000 pixels.
template <class T>
py::array render_as(const colour::RgbView& in, const colour::RenderSteps& steps, unsigned orientation,
                    const py::array& image, bool in_place, unsigned threads) {
  const bool turned = orientation >= 5 && orientation <= 8;
  const auto rows = static_cast<py::ssize_t>(turned ? in.width : in.height);
  const auto cols = static_cast<py::ssize_t>(turned ? in.height : in.width);
  if constexpr (std::is_same_v<T, float>) {
    // Pixel by pixel where it stands: each is read before it is written.
    if (in_place) {
      // Borrowing adds a reference to the caller's array, so the object returned is that same
      // array. Orientation 1 is passed outright because render_call keeps in_place only for values
      // outside 2 to 8.
      auto same = py::reinterpret_borrow<CArray<float>>(image);
      float* o = same.mutable_data();
      py::gil_scoped_release release;
      colour::render(in, steps, 1, o, threads);
      return same;
    }
  }
  CArray<T> out = rgb_array<T>(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols));
  T* o = out.mutable_data();
  py::gil_scoped_release release;
  colour::render(in, steps, orientation, o, threads);
  return out;
}

// image: (H, W, 3) float32 whose pixels are contiguous (a crop of a larger image is fine).
// in_place: write a float32 result over the image itself (C-contiguous,
// writeable, orientation 1).
py::array render_call(const py::array& image, const py::dict& steps, unsigned orientation, const std::string& dtype,
                      bool in_place, unsigned threads) {
  // numpy strides are in bytes: 4 between channels and 12 between pixels. The row stride is free,
  // but must be a whole number of floats and not negative, since RgbView takes it unsigned and in
  // floats. A crop 100 pixels wide from an image 6000 wide has a stride of 72000 bytes and goes on
  // as 18000.
  if (!image.dtype().is(py::dtype::of<float>()) || image.ndim() != 3 || image.shape(2) != 3 ||
      image.strides(2) != 4 || image.strides(1) != 12 || image.strides(0) % 4 != 0 || image.strides(0) < 0)
    throw std::invalid_argument("the image must be float32 (H, W, 3) with contiguous pixels");
  const colour::RgbView in{static_cast<const float*>(image.data()), static_cast<uint64_t>(image.shape(1)),
                           static_cast<uint64_t>(image.shape(0)), static_cast<uint64_t>(image.strides(0) / 4)};
  const colour::RenderSteps s = steps_of(steps);
  // in_place is a request, dropped without an error when it cannot be met, so callers must use the
  // returned array. Orientations 2 to 8 move pixels, and writing them in place would overwrite
  // some not yet read. A crop with gaps between its rows is valid input but gets a new array.
  in_place = in_place && dtype == "float32" && (orientation < 2 || orientation > 8) &&
             py::isinstance<CArray<float>>(image) && image.writeable() &&
             (image.flags() & py::array::c_style) != 0;
  if (dtype == "float32") return render_as<float>(in, s, orientation, image, in_place, threads);
  if (dtype == "uint16") return render_as<uint16_t>(in, s, orientation, image, false, threads);
  if (dtype == "uint8") return render_as<uint8_t>(in, s, orientation, image, false, threads);
  throw std::invalid_argument("dtype must be float32, uint16 or uint8");
}

// The crop (left, top, right, bottom) of a float32 Bayer mosaic demosaiced
// and rendered band by band: as render(demosaic(...)) without the
// demosaiced image.
py::array develop_mosaic_call(const py::array& mosaic, const std::array<uint8_t, 4>& pattern,
                              const std::string& method, const std::array<uint64_t, 4>& region,
                              const py::dict& steps, unsigned orientation, const std::string& dtype, unsigned threads) {
  if (method != "bilinear" && method != "directional")
    throw std::invalid_argument("method must be 'directional' or 'bilinear', not '" + method + "'");
  if (!py::isinstance<CArray<float>>(mosaic) || !mosaic.dtype().is(py::dtype::of<float>()) || mosaic.ndim() != 2)
    throw std::invalid_argument("the mosaic must be a C-contiguous float32 (H, W) array");
  const demosaic::BayerLayout layout = demosaic::bayer_layout(pattern);
  const auto h = static_cast<uint64_t>(mosaic.shape(0)), w = static_cast<uint64_t>(mosaic.shape(1));
  demosaic::check_size(w, h);
  // The same guard against unsigned wrap as in demosaic_as, again ahead of the subtraction.
  if (region[2] < region[0] || region[3] < region[1])
    throw std::invalid_argument("the region's right and bottom come after its left and top");
  const demosaic::Region r{region[0], region[1], region[2] - region[0], region[3] - region[1]};
  demosaic::check_region(r, w, h);
  const colour::RenderSteps s = steps_of(steps);
  const demosaic::Mosaic<float> m{static_cast<const float*>(mosaic.data()), w, h, w};
  const auto how = method == "bilinear" ? develop::Demosaic::bilinear : develop::Demosaic::directional;
  // The swap is worked out from the region, not the mosaic: a region 3000 wide and 2000 high at
  // orientation 6 gives 3000 rows of 2000 pixels. It must agree with the rule in render_as for
  // both paths to return the same shape.
  const bool turned = orientation >= 5 && orientation <= 8;
  const uint64_t rows = turned ? r.width : r.height, cols = turned ? r.height : r.width;
  // The pointer type passed in selects the kernel's sample type. mutable_data is evaluated before
  // the body starts, and the GIL is taken back when the lambda returns, so the arrays below are
  // handled only while it is held.
  const auto run = [&](auto* o) {
    py::gil_scoped_release release;
    develop::demosaic_and_render(m, layout, r, how, s, orientation, o, threads);
  };
  if (dtype == "float32") {
    auto out = rgb_array<float>(rows, cols);
    run(out.mutable_data());
    return out;
  }
  if (dtype == "uint16") {
    auto out = rgb_array<uint16_t>(rows, cols);
    run(out.mutable_data());
    return out;
  }
  if (dtype == "uint8") {
    auto out = rgb_array<uint8_t>(rows, cols);
    run(out.mutable_data());
    return out;
  }
  throw std::invalid_argument("dtype must be float32, uint16 or uint8");
}

// The display steps' instruction set: "auto" (the widest the CPU runs),
// "scalar" (the per-pixel form), "baseline", "avx2" or "avx512"; returns the
// level in use after.
std::string simd_call(const std::string& level) {
  using colour::Simd;
  if (level == "auto") colour::set_simd_automatic();
  else if (level == "scalar") colour::set_simd_level(Simd::scalar);
  else if (level == "baseline") colour::set_simd_level(Simd::baseline);
  else if (level == "avx2") colour::set_simd_level(Simd::avx2);
  else if (level == "avx512") colour::set_simd_level(Simd::avx512);
  else if (!level.empty())
    throw std::invalid_argument("simd level must be auto, scalar, baseline, avx2 or avx512, not '" + level + "'");
  // Asked back instead of echoed, so "auto" reports the level it chose. An empty string passes
  // through the chain above without a change, which makes a bare simd() a query.
  return colour::simd_name(colour::simd_level());
}

}  // namespace

// The py::arg names are the keywords Python callers use, and they must stay in the order of the
// C++ parameters. Apart from simd's level no argument has a default, so the Python side has to
// pass them all.
void add_develop_calls(py::module_& m) {
  m.def("demosaic", &demosaic_call, py::arg("mosaic"), py::arg("pattern"), py::arg("method"), py::arg("region"),
        py::arg("threads"));
  m.def("plain_float_array", &plain_float_array, py::arg("shape"));
  m.def("apply_opcode_list", &apply_list_call, py::arg("image"), py::arg("data"), py::arg("name"),
        py::arg("code_unit"), py::arg("pixel_aspect"), py::arg("file_bytes"), py::arg("threads"));
  m.def("check_opcode_list", &check_list_call, py::arg("data"), py::arg("name"), py::arg("width"), py::arg("height"),
        py::arg("planes"), py::arg("file_bytes"));
  m.def("render", &render_call, py::arg("image"), py::arg("steps"), py::arg("orientation"), py::arg("dtype"),
        py::arg("in_place"), py::arg("threads"));
  m.def("develop_mosaic", &develop_mosaic_call, py::arg("mosaic"), py::arg("pattern"), py::arg("method"),
        py::arg("region"), py::arg("steps"), py::arg("orientation"), py::arg("dtype"), py::arg("threads"));
  m.def("simd", &simd_call, py::arg("level") = "");
}

}  // namespace dng
