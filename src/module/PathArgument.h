// A file path argument as the file system sees it: bytes and bytearray as
// they are, str encoded like os.fsencode (so the surrogate escapes of a
// non-UTF-8 name from os.listdir name the same file again).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace dng {

struct FsPath {
  std::string bytes;
};

}  // namespace dng

namespace pybind11::detail {

template <>
struct type_caster<dng::FsPath> {
  PYBIND11_TYPE_CASTER(dng::FsPath, const_name("str"));

  bool load(handle src, bool) {
    if (PyUnicode_Check(src.ptr())) {
      PyObject* encoded = PyUnicode_EncodeFSDefault(src.ptr());
      if (!encoded) {
        PyErr_Clear();  // not a name the file system can hold: a wrong argument
        return false;
      }
      value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
      Py_DECREF(encoded);
      return true;
    }
    if (PyBytes_Check(src.ptr())) {
      value.bytes.assign(PyBytes_AS_STRING(src.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(src.ptr())));
      return true;
    }
    if (PyByteArray_Check(src.ptr())) {
      value.bytes.assign(PyByteArray_AS_STRING(src.ptr()), static_cast<size_t>(PyByteArray_GET_SIZE(src.ptr())));
      return true;
    }
    return false;
  }
};

}  // namespace pybind11::detail
