/*
 * Writes decoded rows into the image samples in one of two ways, which begin() settles for each
 * frame from its size and the cell's. The other non-static methods read the row lengths set there,
 * so begin() has to come first. direct_row() offers an address inside the image when a stream row
 * matches a whole visible cell row, and otherwise put_row() copies through pour() or
 * place_pixels(). kept() applies the same clipping to tell how much of the frame can reach the
 * image.
 */
#include "pixels/ChunkPlacement.h"

#include <algorithm>
#include <cstring>

namespace dng {

// Uses the same pouring test as begin(), and the two must agree. An 8x2 frame of one component
// fits a 4x4 cell of one plane, since its 16 samples are poured, although 8 exceeds the cell's
// width.
bool ChunkPlacer::stays_in_cell(const FrameGeometry& f, const Cell& cell, uint64_t planes) {
  const auto x = static_cast<uint64_t>(f.width), y = static_cast<uint64_t>(f.height);
  const uint64_t frame_samples = x * static_cast<uint64_t>(f.components) * y;
  const uint64_t cell_row = cell.width * planes;
  const unsigned __int128 cell_samples = static_cast<unsigned __int128>(cell_row) * cell.height;
  // Poured frames fill whole cell rows from the top; others sit at the origin.
  if (cell_row != 0 && (x * static_cast<uint64_t>(f.components) == cell_row || frame_samples == cell_samples))
    return frame_samples <= cell_samples;
  return x <= cell.width && y <= cell.height;
}

void ChunkPlacer::begin(const FrameGeometry& f) {
  frame_width_ = static_cast<uint64_t>(f.width);
  components_ = static_cast<uint64_t>(f.components);
  stream_row_ = frame_width_ * components_;
  cell_row_ = cell_.width * image_.planes;
  const uint64_t frame_samples = stream_row_ * static_cast<uint64_t>(f.height);
  const unsigned __int128 cell_samples = static_cast<unsigned __int128>(cell_row_) * cell_.height;
  // An empty cell row never pours, which keeps pour() from dividing by zero.
  pour_ = cell_row_ != 0 && (stream_row_ == cell_row_ || frame_samples == cell_samples);
}

uint16_t* ChunkPlacer::direct_row(int32_t y) {
  // Rows that map one to one onto whole image rows are decoded in place.
  if (!pour_ || stream_row_ != cell_row_) return nullptr;
  const uint64_t row = cell_.y0 + static_cast<uint64_t>(y);
  // A cell cut by the right edge must go through put_row(), because a whole row written here would
  // run into the next image row.
  if (row >= image_.height || cell_.x0 + cell_.width > image_.width) return nullptr;
  return image_.samples + (row * image_.width + cell_.x0) * image_.planes;
}

void ChunkPlacer::put_row(int32_t y, const uint16_t* s) {
  if (pour_)
    pour(static_cast<uint64_t>(y) * stream_row_, s, stream_row_);
  else
    place_pixels(cell_.y0 + static_cast<uint64_t>(y), s);
}

KeptRegion ChunkPlacer::kept() const {
  if (stream_row_ == 0 || cell_.x0 >= image_.width || cell_.y0 >= image_.height) return {0, 0};
  const auto clamp = [](uint64_t v) { return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX)); };
  const uint64_t rows_left = image_.height - cell_.y0;
  if (pour_) {
    // Stream rows fill cell rows in turn: the first past the image's last
    // row, and all after it, go nowhere.
    const unsigned __int128 samples = static_cast<unsigned __int128>(rows_left) * cell_row_;
    // Rounded up, as a row kept in part still counts: 3 cell rows of 8 samples take 24 / 16, so 2
    // stream rows.
    const unsigned __int128 rows = (samples + stream_row_ - 1) / stream_row_;
    return {rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows), clamp(frame_width_)};
  }
  return {clamp(rows_left), clamp(std::min(frame_width_, image_.width - cell_.x0))};
}

void ChunkPlacer::pour(uint64_t k, const uint16_t* s, uint64_t n) {
  if (cell_.x0 >= image_.width) return;
  // Samples past the right edge are not copied, but still advance k, so later ones keep their
  // place.
  const uint64_t visible = std::min(cell_row_, (image_.width - cell_.x0) * image_.planes);
  while (n > 0) {
    const uint64_t row = cell_.y0 + k / cell_row_;
    if (row >= image_.height) return;
    const uint64_t off = k % cell_row_;
    const uint64_t take = std::min(n, cell_row_ - off);
    if (off < visible) {
      const uint64_t keep = std::min(take, visible - off);
      std::memcpy(image_.samples + (row * image_.width + cell_.x0) * image_.planes + off, s,
                  keep * sizeof(uint16_t));
    }
    k += take;
    s += take;
    n -= take;
  }
}

void ChunkPlacer::place_pixels(uint64_t row, const uint16_t* s) {
  if (row >= image_.height || cell_.x0 >= image_.width) return;
  const uint64_t planes = image_.planes;
  const uint64_t keep = std::min(components_, planes);
  const uint64_t columns = std::min(frame_width_, image_.width - cell_.x0);
  uint16_t* dst = image_.samples + (row * image_.width + cell_.x0) * planes;
  // Planes beyond the frame's components are left untouched.
  for (uint64_t k = 0; k < columns; ++k)
    for (uint64_t j = 0; j < keep; ++j) dst[k * planes + j] = s[k * components_ + j];
}

}  // namespace dng
