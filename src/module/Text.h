// Bytes from a file made into Python text.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace dng {

enum class TextPolicy {
  kStrict,  // UTF-8 or UnicodeDecodeError
  kLenient  // UTF-8 where valid, else Latin-1: every byte one character, never an error
};

pybind11::str to_text(const std::string& s, TextPolicy policy);

// UTF-8 with undecodable bytes written as \xNN escapes.
pybind11::str escaped_text(const char* s);

}  // namespace dng
