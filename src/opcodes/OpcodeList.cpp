/*
 * Turns the bytes of an opcode list into typed structs and rejects malformed input with
 * FormatError. parse_opcode_list walks the list header by header, wraps the parameter bytes an
 * opcode declares in a Fields cursor and hands that to read_parameters, which picks a layout by
 * id. The cursor is the state the readers share: a read advances it, so fields must be read in
 * their stored order. Counts taken from the data are compared with the bytes present before a
 * vector is sized from them, so a huge count fails instead of allocating.
 */
#include "opcodes/OpcodeList.h"

#include <bit>
#include <cstring>

#include "io/Endian.h"
#include "io/Errors.h"

namespace dng::opcodes {
namespace {

// Big-endian fields of one opcode's parameters, every read checked against
// the S bytes the opcode declared.
class Fields {
 public:
  // Holds a pointer into the caller's bytes without owning them, so they must outlive the cursor.
  // `where` prefixes the error messages.
  Fields(const uint8_t* data, size_t size, std::string where) : data_(data), size_(size), where_(std::move(where)) {}

  [[noreturn]] void fail(const std::string& why) const { throw FormatError(where_ + ": " + why); }
  size_t left() const { return size_ - pos_; }
  const uint8_t* take(size_t n) {
    // Compared with left() rather than as pos_ + n, which could overflow. pos_ never passes size_,
    // so left() cannot wrap.
    if (n > left()) fail("parameters end early");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  uint32_t u32() { return load_be32(take(4)); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(load_be64(take(8))); }
  // The parameters hold exactly `n` bytes from here on.
  void expect_left(uint64_t n) const {
    // The message gives the total the layout needs: bytes already read plus `n`. With 24 bytes, 8
    // of them read and n = 20, it says "24 bytes, expected 28".
    if (n != left())
      fail("parameters of " + std::to_string(size_) + " bytes, expected " + std::to_string(size_ - left() + n));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::string where_;
};

// Rejects shapes that later code cannot handle: the pitches are divisors in the per-row and
// per-column opcodes, and an empty extent would give a meaningless value count.
Area read_area(Fields& f) {
  Area a;
  a.top = f.i32();
  a.left = f.i32();
  a.bottom = f.i32();
  a.right = f.i32();
  a.plane = f.u32();
  a.planes = f.u32();
  a.row_pitch = f.u32();
  a.col_pitch = f.u32();
  if (a.planes == 0) f.fail("area of 0 planes");
  if (a.row_pitch == 0 || a.col_pitch == 0) f.fail("area with a pitch of 0");
  if (a.bottom <= a.top || a.right <= a.left) f.fail("empty area");
  // A pitch past the area visits its first row or column only.
  const uint64_t h = static_cast<uint64_t>(int64_t{a.bottom} - a.top);
  // Widened to 64 bits first, since right - left can overflow int32_t. The largest extent is 2^32
  // - 1, so the narrowing of a reduced pitch below loses nothing.
  const uint64_t w = static_cast<uint64_t>(int64_t{a.right} - a.left);
  if (a.row_pitch > h) a.row_pitch = static_cast<uint32_t>(h);
  if (a.col_pitch > w) a.col_pitch = static_cast<uint32_t>(w);
  return a;
}

// `fixed_tail` is the number of bytes the caller reads after the planes. The whole size is checked
// before the vector is allocated: 3 planes of 6 coefficients with a tail of 16 must leave 3 * 48 +
// 16 = 160 bytes.
template <size_t N>
std::vector<std::array<double, N>> read_warp_planes(Fields& f, uint64_t fixed_tail) {
  const uint32_t p = f.u32();
  if (p < 1 || p > 4) f.fail(std::to_string(p) + " planes (1 to 4)");
  f.expect_left(uint64_t{p} * N * 8 + fixed_tail);
  std::vector<std::array<double, N>> planes(p);
  for (auto& plane : planes)
    for (double& k : plane) k = f.f64();
  return planes;
}

void read_centre(Fields& f, double& cx, double& cy) {
  cx = f.f64();
  cy = f.f64();
}

// Leaves the cursor at the end of the parameters for the ids it knows. A new id needs a case here
// and a place in the id range tested by parse_opcode_list.
Parameters read_parameters(uint32_t id, Fields& f) {
  switch (id) {
    case kWarpRectilinear: {
      WarpRectilinear w;
      w.planes = read_warp_planes<6>(f, 16);
      read_centre(f, w.cx, w.cy);
      return w;
    }
    case kWarpFisheye: {
      WarpFisheye w;
      w.planes = read_warp_planes<4>(f, 16);
      read_centre(f, w.cx, w.cy);
      return w;
    }
    case kWarpRectilinear2: {
      WarpRectilinear2 w;
      // The tail is 20 here: 16 bytes of centre and the 4-byte reciprocal flag.
      w.planes = read_warp_planes<19>(f, 20);
      read_centre(f, w.cx, w.cy);
      w.reciprocal = f.u32() != 0;
      // Written as a negated condition so that a NaN radius fails too. rectilinear2 passes the
      // pair to std::clamp, which requires min not above max.
      for (const auto& plane : w.planes)
        if (!(plane[17] >= 0 && plane[17] < plane[18] && plane[18] <= 1)) f.fail("radius range outside 0 <= min < max <= 1");
      return w;
    }
    case kFixVignetteRadial: {
      f.expect_left(56);
      FixVignetteRadial v;
      for (double& k : v.k) k = f.f64();
      read_centre(f, v.cx, v.cy);
      return v;
    }
    case kFixBadPixelsConstant: {
      f.expect_left(8);
      FixBadPixelsConstant c;
      c.constant = f.u32();
      c.bayer_phase = f.u32();
      return c;
    }
    case kFixBadPixelsList: {
      FixBadPixelsList l;
      l.bayer_phase = f.u32();
      const uint32_t points = f.u32(), rects = f.u32();
      // 64-bit products, as two 32-bit counts could wrap. 2 points and 1 rectangle need 2 * 8 + 16
      // = 32 bytes.
      f.expect_left(8 * uint64_t{points} + 16 * uint64_t{rects});
      l.points.resize(points);
      // Braced initializers are evaluated left to right, so the row is read before the column; the
      // same holds for the rectangles below.
      for (auto& p : l.points) p = {f.i32(), f.i32()};
      l.rects.resize(rects);
      for (auto& r : l.rects) r = {f.i32(), f.i32(), f.i32(), f.i32()};
      return l;
    }
    case kTrimBounds: {
      f.expect_left(16);
      TrimBounds t;
      t.top = f.i32();
      t.left = f.i32();
      t.bottom = f.i32();
      t.right = f.i32();
      return t;
    }
    case kMapTable: {
      MapTable m;
      m.area = read_area(f);
      const uint32_t n = f.u32();
      // map_table takes size() - 1 as its last index, so an empty table must not get through.
      if (n < 1 || n > 65536) f.fail("table of " + std::to_string(n) + " entries (1 to 65536)");
      f.expect_left(2 * uint64_t{n});
      m.table.resize(n);
      for (uint16_t& v : m.table) v = static_cast<uint16_t>(load_u16(f.take(2), false));
      return m;
    }
    case kMapPolynomial: {
      MapPolynomial m;
      m.area = read_area(f);
      const uint32_t degree = f.u32();
      if (degree > 8) f.fail("degree " + std::to_string(degree) + " (at most 8)");
      // Degree D stores D + 1 coefficients, so even degree 0 leaves one, as polynomial() needs.
      f.expect_left(8 * (uint64_t{degree} + 1));
      m.coefficients.resize(degree + 1);
      for (double& c : m.coefficients) c = f.f64();
      return m;
    }
    case kGainMap: {
      GainMap g;
      g.area = read_area(f);
      g.points_v = f.u32();
      g.points_h = f.u32();
      g.spacing_v = f.f64();
      g.spacing_h = f.f64();
      g.origin_v = f.f64();
      g.origin_h = f.f64();
      g.map_planes = f.u32();
      if (g.points_v == 0 || g.points_h == 0 || g.map_planes == 0) f.fail("map without points or planes");
      // One point along an axis: its spacing and origin play no part.
      if (g.points_v == 1) g.spacing_v = 1, g.origin_v = 0;
      if (g.points_h == 1) g.spacing_h = 1, g.origin_h = 0;
      // Must come after the resets above, so that a stored spacing of 0 is accepted on an axis of
      // one point. The negated test also rejects NaN.
      if (!(g.spacing_v > 0) || !(g.spacing_h > 0)) f.fail("spacing not above 0");
      // Three 32-bit factors can reach 2^96, past 64 bits. A byte count that does not fit is
      // replaced by UINT64_MAX, which no parameter block with a 32-bit length can match, so it
      // fails before the resize.
      const unsigned __int128 n = static_cast<unsigned __int128>(g.points_v) * g.points_h * g.map_planes;
      f.expect_left(n * 4 > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n * 4));
      g.gains.resize(static_cast<size_t>(n));
      for (float& v : g.gains) v = f.f32();
      return g;
    }
    case kDeltaPerRow:
    case kDeltaPerColumn:
    case kScalePerRow:
    case kScalePerColumn: {
      PerRowOrColumn d;
      d.area = read_area(f);
      const bool rows = id == kDeltaPerRow || id == kScalePerRow;
      const uint64_t extent = rows ? static_cast<uint64_t>(int64_t{d.area.bottom} - d.area.top)
                                   : static_cast<uint64_t>(int64_t{d.area.right} - d.area.left);
      const uint64_t pitch = rows ? d.area.row_pitch : d.area.col_pitch;
      const uint32_t n = f.u32();
      // One value per visited row or column, rounded up: extent 10 with pitch 3 visits offsets 0,
      // 3, 6 and 9, and (10 + 2) / 3 = 4. per_row_or_column indexes `values` on the strength of
      // this check, without one of its own.
      if (n != (extent + pitch - 1) / pitch)
        f.fail(std::to_string(n) + " values for " + std::to_string((extent + pitch - 1) / pitch) +
               (rows ? " rows" : " columns"));
      f.expect_left(4 * uint64_t{n});
      d.values.resize(n);
      for (float& v : d.values) v = f.f32();
      return d;
    }
    default:
      return Unknown{};  // ids without a layout are kept as bytes by the caller
  }
}

}  // namespace

const char* opcode_name(uint32_t id) {
  switch (id) {
    case kWarpRectilinear: return "WarpRectilinear";
    case kWarpFisheye: return "WarpFisheye";
    case kFixVignetteRadial: return "FixVignetteRadial";
    case kFixBadPixelsConstant: return "FixBadPixelsConstant";
    case kFixBadPixelsList: return "FixBadPixelsList";
    case kTrimBounds: return "TrimBounds";
    case kMapTable: return "MapTable";
    case kMapPolynomial: return "MapPolynomial";
    case kGainMap: return "GainMap";
    case kDeltaPerRow: return "DeltaPerRow";
    case kDeltaPerColumn: return "DeltaPerColumn";
    case kScalePerRow: return "ScalePerRow";
    case kScalePerColumn: return "ScalePerColumn";
    case kWarpRectilinear2: return "WarpRectilinear2";
    default: return "Unknown";
  }
}

OpcodeList parse_opcode_list(const uint8_t* data, size_t size) {
  if (size < 4) throw FormatError("too short for its opcode count");
  const uint32_t n = load_be32(data);
  // Each opcode takes at least its 16-byte header.
  if (n > (size - 4) / 16)
    throw FormatError(std::to_string(n) + " opcodes cannot fit in " + std::to_string(size) + " bytes");
  OpcodeList list;
  list.reserve(n);
  size_t pos = 4;
  for (uint32_t k = 0; k < n; ++k) {
    // Still needed after the count check, because parameters take space too: 2 opcodes pass in 36
    // bytes, but 4 bytes of parameters in the first leave 12 for the second header. pos stays at
    // or below size, so the subtraction cannot wrap.
    if (size - pos < 16) throw FormatError("opcode " + std::to_string(k) + ": header past the end of the list");
    Opcode op;
    op.id = load_be32(data + pos);
    std::memcpy(op.dng_version.data(), data + pos + 4, 4);
    const uint32_t flags = load_be32(data + pos + 8);
    // Bits 0 and 1 are kept as booleans; the other flag bits are dropped.
    op.optional = flags & 1u;
    op.preview_skip = flags & 2u;
    const uint32_t s = load_be32(data + pos + 12);
    pos += 16;
    const std::string where = "opcode " + std::to_string(k) + " (" + opcode_name(op.id) + ")";
    if (s > size - pos) throw FormatError(where + ": parameters of " + std::to_string(s) + " bytes past the end of the list");
    Fields fields(data + pos, s, where);
    // Relies on the known ids being contiguous, 1 to 14. Other ids keep their raw bytes, so they
    // parse without an error.
    if (op.id >= kWarpRectilinear && op.id <= kWarpRectilinear2) {
      op.parameters = read_parameters(op.id, fields);
      fields.expect_left(0);
    } else {
      op.parameters = Unknown{std::vector<uint8_t>(data + pos, data + pos + s)};
    }
    pos += s;
    list.push_back(std::move(op));
  }
  // The opcodes must fill the list exactly; leftover bytes are an error.
  if (pos != size) throw FormatError(std::to_string(size - pos) + " bytes after the last opcode");
  return list;
}

}  // namespace dng::opcodes
