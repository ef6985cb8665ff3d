// Caps the work that a file's compressed tiles or strips can ask for.
//
// A well-formed file reads each chunk's bytes once and decodes about as many
// samples as its tile grid holds. A hostile one can list one chunk a hundred
// thousand times, or give a few hundred bytes a frame of 16000 x 16000
// samples that decodes from zero bits. Every chunk spends its byte count and
// its frame's sample count from one budget, several times what any real file
// needs; a file that overdraws it fails before the work is done.
#pragma once

#include <cstdint>
#include <string>

#include "io/Errors.h"

namespace dng {

class DecodeBudget {
 public:
  // file_size in bytes; grid_samples, the samples of every cell of the grid.
  // A well-formed file spends at most its size and four times the grid.
  DecodeBudget(uint64_t file_size, unsigned __int128 grid_samples, uint32_t width, uint32_t height)
      : width_(width), height_(height) {
    const unsigned __int128 budget = 2 * static_cast<unsigned __int128>(file_size) + 8 * grid_samples + (1u << 20);
    left_ = budget > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(budget);
  }

  void spend(uint64_t units) {
    if (units > left_)
      throw FormatError("LJPEG data far exceeds the size of a " + std::to_string(width_) + "x" +
                               std::to_string(height_) + " image");
    left_ -= units;
  }

 private:
  uint64_t left_;
  uint32_t width_;
  uint32_t height_;
};

}  // namespace dng
