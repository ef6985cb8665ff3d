/*
 * Decodes C++ strings through CPython, passes the new reference to pybind11 and turns a failed
 * decode into a C++ exception.
 */
#include "module/Text.h"

#include <cstring>

namespace py = pybind11;

namespace dng {

py::str to_text(const std::string& s, TextPolicy policy) {
  const auto n = static_cast<Py_ssize_t>(s.size());
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), n, "strict");
  if (!o && policy == TextPolicy::kLenient) {
    // The failed decode left a Python error set, which must be cleared before the next API call.
    PyErr_Clear();
    o = PyUnicode_DecodeLatin1(s.data(), n, "strict");
  }
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::str escaped_text(const char* s) {
  PyObject* o = PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(std::strlen(s)), "backslashreplace");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

}  // namespace dng
