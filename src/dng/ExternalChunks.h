// Chunks decoded by the caller's decoder (JPEG XL, DCT JPEG), placed like
// the core's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dng/ChunkPlan.h"
#include "pixels/ExternalDecoder.h"
#include "pixels/RowSink.h"

namespace dng {

// Checks each frame (pays for its samples, say) before its rows are placed.
class CheckedSink final : public RowSink {
 public:
  using Check = std::function<void(const FrameGeometry&)>;
  CheckedSink(RowSink& inner, Check check) : inner_(inner), check_(std::move(check)) {}
  void begin(const FrameGeometry& f) override {
    check_(f);
    inner_.begin(f);
  }
  uint16_t* direct_row(int32_t y) override { return inner_.direct_row(y); }
  void put_row(int32_t y, const uint16_t* samples) override { inner_.put_row(y, samples); }
  KeptRegion kept() const override { return inner_.kept(); }

 private:
  RowSink& inner_;
  Check check_;
};

// Chunk i of the table through the caller's decoder; a failure of the codec
// names the compression and the chunk. With `components` non-zero, a frame
// of any other number of components fails the same way. With a cell, a
// JPEG XL stream that declares a frame more than kJxlSpill times the cell
// each way (either way round) fails before the codec allocates anything;
// smaller ones spill into the cells beyond, placed in file order. A DCT
// JPEG frame larger than its cell fails the same way.
void decode_external_chunk(const ExternalDecoder& external, uint32_t compression, const ChunkTable& table, size_t i,
                           const uint8_t* data, size_t len, RowSink& sink, uint64_t components = 0,
                           const Cell* cell = nullptr);

constexpr uint64_t kJxlSpill = 2;

// Whether a JPEG XL stream's declared frame lies within the cell scaled by
// `scale`; true when the declaration cannot be read (the codec will say why).
bool jxl_frame_within(const uint8_t* data, size_t len, const Cell& cell, uint64_t scale = 1);

}  // namespace dng
