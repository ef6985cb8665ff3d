/*
 * Walks a TIFF file's directories and turns the stored bytes of their tags into Python values. The
 * walk runs without the interpreter lock; after it the directories are listed, and the tags of
 * one, all or none of them are read against one byte budget. Each tag goes through typed, which
 * picks text, bytes, a number, a tuple or an array from the TIFF type and the count, while Values
 * decodes single elements in the file's byte order.
 */
#include "module/TagValues.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/Endian.h"
#include "tiff/DirectoryValues.h"
#include "tiff/DirectoryWalk.h"

namespace py = pybind11;

namespace dng {
namespace {

// Values with more numbers than this come as a read-only array.
constexpr uint32_t kArrayFrom = 64;

const char* kind_name(DirectoryKind k) {
  return k == DirectoryKind::kGps ? "gps" : k == DirectoryKind::kInterop ? "interop" : "tiff";
}

// Gives element i as a double, which holds the integer types up to 32 bits exactly. The bytes are
// not copied and i is not checked: the caller keeps them alive and stays within the count.
class Values {
 public:
  Values(const uint8_t* p, bool little) : p_(p), little_(little) {}

  double number(uint16_t type, size_t i) const {
    switch (type) {
      case 1: return p_[i];
      // Goes through the signed type before widening, so the byte 0xFF gives -1 and not 255.
      case 6: return static_cast<int8_t>(p_[i]);
      case 3: return load_u16(p_ + 2 * i, little_);
      case 8: return static_cast<int16_t>(load_u16(p_ + 2 * i, little_));
      case 4: case 13: return load_u32(p_ + 4 * i, little_);
      case 9: return static_cast<int32_t>(load_u32(p_ + 4 * i, little_));
      case 11: {
        const uint32_t bits = load_u32(p_ + 4 * i, little_);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
      }
      case 12: {
        const uint64_t bits = load_u64(p_ + 8 * i, little_);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
      }
      case 5:
        // Numerator, then denominator: 1 and 200 give 0.005. Both are made double first, so a zero
        // denominator gives inf or nan under IEEE rules instead of an integer division fault.
        return static_cast<double>(load_u32(p_ + 8 * i, little_)) /
               static_cast<double>(load_u32(p_ + 8 * i + 4, little_));
      default:  // 10
        return static_cast<double>(static_cast<int32_t>(load_u32(p_ + 8 * i, little_))) /
               static_cast<double>(static_cast<int32_t>(load_u32(p_ + 8 * i + 4, little_)));
    }
  }

 private:
  const uint8_t* p_;
  bool little_;
};

bool is_float(uint16_t type) { return type == 5 || type == 10 || type == 11 || type == 12; }

template <class T>
py::object frozen_array(const Values& v, uint16_t type, uint32_t count) {
  py::array_t<T> a(static_cast<py::ssize_t>(count));
  T* out = a.mutable_data();
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<T>(v.number(type, i));
  // Frozen last, since mutable_data refuses a read-only array.
  a.attr("flags").attr("writeable") = false;
  return a;
}

py::object typed(uint16_t type, uint32_t count, const uint8_t* p, bool little) {
  if (type == 2) {
    // Text ends at the first NUL, or at count without one: "ab", NUL, "cd" gives "ab".
    const auto* end = std::find(p, p + count, uint8_t{0});
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(p), end - p, "replace"));
  }
  // A single type 1 value stays a number; with any other count, 0 included, the type becomes
  // bytes.
  if (type == 7 || (type == 1 && count != 1))
    return py::bytes(reinterpret_cast<const char*>(p), count);
  const Values v(p, little);
  auto one = [&](size_t i) -> py::object {
    const double x = v.number(type, i);
    if (is_float(type)) return py::float_(x);
    return py::int_(static_cast<long long>(x));
  };
  if (count == 1) return one(0);
  // 2 to 64 values give a tuple and 65 the first array. A count of 0 also gets here and gives an
  // empty tuple.
  if (count <= kArrayFrom) {
    py::tuple t(count);
    for (uint32_t i = 0; i < count; ++i) t[i] = one(i);
    return t;
  }
  switch (type) {
    case 6: return frozen_array<int8_t>(v, type, count);
    case 3: return frozen_array<uint16_t>(v, type, count);
    case 8: return frozen_array<int16_t>(v, type, count);
    case 4: case 13: return frozen_array<uint32_t>(v, type, count);
    case 9: return frozen_array<int32_t>(v, type, count);
    case 11: return frozen_array<float>(v, type, count);
    default: return frozen_array<double>(v, type, count);  // double and the rationals
  }
}

// left: the bytes the values may still take, counted down.
py::dict directory_values(const TiffReader& r, const WalkedDirectory& d, uint64_t& left) {
  py::dict out;
  // If a tag comes twice, the later value replaces the earlier.
  for (const TagBytes& t : directory_tag_bytes(r, d, left))
    out[py::int_(t.tag)] = typed(t.type, t.count, t.bytes.data(), r.little_endian);
  return out;
}

}  // namespace

py::tuple tag_walk(const ByteSource& source, int64_t index) {
  TiffReader reader(source);
  std::vector<WalkedDirectory> dirs;
  {
    py::gil_scoped_release release;
    dirs = walk_directories(reader, reader.read_tiff_header());
  }
  py::list listed;
  for (const WalkedDirectory& d : dirs) listed.append(py::make_tuple(d.path, kind_name(d.kind)));
  // One budget for the whole call: what one directory takes is gone for those after it.
  uint64_t left = tag_bytes_budget(reader, dirs);
  py::object values = py::none();
  if (index >= 0 && static_cast<uint64_t>(index) < dirs.size()) {
    values = directory_values(reader, dirs[static_cast<size_t>(index)], left);
  } else if (index == kEveryDirectory) {
    py::list all;
    for (const WalkedDirectory& d : dirs) all.append(directory_values(reader, d, left));
    values = all;
  }
  return py::make_tuple(listed, values);
}

}  // namespace dng
