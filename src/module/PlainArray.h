// Arrays the develop calls return, in memory of their own.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace dng {

template <class T>
using CArray = pybind11::array_t<T, pybind11::array::c_style>;

// An (H, W, 3) array in memory of its own. Large arrays from NumPy's allocator
// ask the kernel for huge pages, and finding them right after another
// program freed its memory can stall for longer than the whole render:
// plain pages cost the same every time, and the threads that first write
// them take their faults side by side.
template <class T>
CArray<T> plain_array(const std::vector<pybind11::ssize_t>& shape) {
  size_t n = 1;
  for (pybind11::ssize_t d : shape) {
    if (d < 0) throw std::invalid_argument("negative dimension");
    if (__builtin_mul_overflow(n, static_cast<size_t>(d), &n) || n > PTRDIFF_MAX / sizeof(T))
      throw std::length_error("an array of that shape would not fit in memory");
  }
  T* data = new T[std::max<size_t>(n, 1)];  // every sample is written before it is read
  pybind11::capsule owner(data, [](void* p) { delete[] static_cast<T*>(p); });
  return CArray<T>(shape, data, owner);
}

}  // namespace dng
