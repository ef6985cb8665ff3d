/*
 * Parses the bytes of an opcode list and turns each opcode into a dict, keeping the order of the
 * list. The header fields go in first, then std::visit hands the parameters to Put, which adds the
 * keys of that opcode's type to the same dict. Numeric tables are copied into NumPy arrays, so the
 * result doesn't depend on the parsed list, which ends with the call.
 */
#include "module/OpcodeDict.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <variant>

#include "io/Errors.h"
#include "opcodes/OpcodeList.h"

namespace py = pybind11;

namespace dng {
namespace {

using namespace opcodes;

// The product of shape must equal v.size(): the copy takes its length from v alone. An empty
// vector may have a null data(), which memcpy must not be given.
template <class T>
py::array_t<T> array_of(const std::vector<T>& v, std::vector<py::ssize_t> shape) {
  py::array_t<T> a(shape);
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

template <class T, size_t N>
py::list rows_of(const std::vector<std::array<T, N>>& v) {
  py::list out;
  for (const auto& row : v) {
    py::list r;
    for (const T& x : row) r.append(x);
    out.append(r);
  }
  return out;
}

// The keys go straight into the opcode's dict, not a nested one, so a type that calls this must
// not reuse them for parameters of its own.
void put_area(py::dict& d, const Area& a) {
  d["top"] = a.top, d["left"] = a.left, d["bottom"] = a.bottom, d["right"] = a.right;
  d["plane"] = a.plane, d["planes"] = a.planes, d["row_pitch"] = a.row_pitch, d["col_pitch"] = a.col_pitch;
}

// One row per element: 3 arrays of 4 give shape (3, 4), with row 2 starting at element 8. An empty
// vector gives (0, N), so the column count survives.
template <class T, size_t N>
py::array_t<T> matrix_of(const std::vector<std::array<T, N>>& v) {
  py::array_t<T> a({static_cast<py::ssize_t>(v.size()), static_cast<py::ssize_t>(N)});
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(a.mutable_data() + i * N, v[i].data(), N * sizeof(T));
  return a;
}

// One overload per parameter type; a type added to the variant without one fails to compile at
// std::visit. It holds the dict by reference and must not outlive it.
struct Put {
  py::dict& d;
  void operator()(const WarpRectilinear& w) const {
    d["coefficients"] = matrix_of(w.planes), d["center_x"] = w.cx, d["center_y"] = w.cy;
  }
  void operator()(const WarpFisheye& w) const {
    d["coefficients"] = matrix_of(w.planes), d["center_x"] = w.cx, d["center_y"] = w.cy;
  }
  void operator()(const WarpRectilinear2& w) const {
    d["coefficients"] = matrix_of(w.planes), d["center_x"] = w.cx, d["center_y"] = w.cy;
    d["reciprocal"] = w.reciprocal;
  }
  void operator()(const FixVignetteRadial& v) const {
    py::list k;
    for (double x : v.k) k.append(x);
    d["coefficients"] = k, d["center_x"] = v.cx, d["center_y"] = v.cy;
  }
  void operator()(const FixBadPixelsConstant& c) const { d["constant"] = c.constant, d["bayer_phase"] = c.bayer_phase; }
  void operator()(const FixBadPixelsList& l) const {
    d["bayer_phase"] = l.bayer_phase;
    d["points"] = matrix_of(l.points);
    d["rects"] = matrix_of(l.rects);
  }
  void operator()(const TrimBounds& t) const {
    d["top"] = t.top, d["left"] = t.left, d["bottom"] = t.bottom, d["right"] = t.right;
  }
  void operator()(const MapTable& m) const {
    put_area(d, m.area);
    d["table"] = array_of(m.table, {static_cast<py::ssize_t>(m.table.size())});
  }
  void operator()(const MapPolynomial& m) const {
    put_area(d, m.area);
    py::list c;
    for (double x : m.coefficients) c.append(x);
    d["coefficients"] = c;
  }
  void operator()(const GainMap& g) const {
    put_area(d, g.area);
    d["points_v"] = g.points_v, d["points_h"] = g.points_h;
    d["spacing_v"] = g.spacing_v, d["spacing_h"] = g.spacing_h;
    d["origin_v"] = g.origin_v, d["origin_h"] = g.origin_h;
    d["map_planes"] = g.map_planes;
    // The plane index runs fastest: with 2 by 3 points and 1 plane, the gain at row 1, column 2 is
    // element 5 of 6.
    d["gains"] = array_of(g.gains, {static_cast<py::ssize_t>(g.points_v), static_cast<py::ssize_t>(g.points_h),
                                    static_cast<py::ssize_t>(g.map_planes)});
  }
  void operator()(const PerRowOrColumn& p) const {
    put_area(d, p.area);
    d["values"] = array_of(p.values, {static_cast<py::ssize_t>(p.values.size())});
  }
  // Parameters of an opcode with no type of its own are passed on as raw bytes rather than
  // dropped.
  void operator()(const Unknown& u) const {
    d["data"] = py::bytes(reinterpret_cast<const char*>(u.data.data()), u.data.size());
  }
};

}  // namespace

py::object opcode_list_object(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return py::list();
  OpcodeList list;
  try {
    list = parse_opcode_list(bytes.data(), bytes.size());
  } catch (const ParseError&) {
    // One malformed opcode costs the whole list, never a part of it. Other exceptions, such as a
    // failed allocation, pass through to the caller.
    return py::none();
  }
  py::list out;
  for (const Opcode& op : list) {
    py::dict d;
    d["id"] = op.id;
    d["name"] = opcode_name(op.id);
    py::list version;
    for (uint8_t v : op.dng_version) version.append(v);
    d["dng_version"] = version;
    d["optional"] = op.optional;
    d["preview_skip"] = op.preview_skip;
    std::visit(Put{d}, op.parameters);
    out.append(d);
  }
  return out;
}

}  // namespace dng
