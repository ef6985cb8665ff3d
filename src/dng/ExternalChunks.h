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

// "52546 (JPEG XL)", say, for messages.
std::string compression_name(uint32_t compression);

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
// names the compression and the chunk.
void decode_external_chunk(const ExternalDecoder& external, uint32_t compression, const ChunkTable& table, size_t i,
                           const uint8_t* data, size_t len, RowSink& sink);

}  // namespace dng
