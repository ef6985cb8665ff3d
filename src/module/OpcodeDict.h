// Opcode lists as Python data: a dict per opcode with its header and its
// parameters by name, arrays as NumPy arrays.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace dng {

// The list in a tag's bytes: [] when absent, None when malformed.
pybind11::object opcode_list_object(const std::vector<uint8_t>& bytes);

}  // namespace dng
