// A VC-5 stream that cannot be decoded; the message names VC-5 and, where
// it lies in one, the channel and subband.
#pragma once

#include <stdexcept>
#include <string>

namespace dng::vc5 {

class Vc5Error : public std::runtime_error {
 public:
  explicit Vc5Error(const std::string& what) : std::runtime_error("VC-5: " + what) {}
};

}  // namespace dng::vc5
