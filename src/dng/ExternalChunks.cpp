#include "dng/ExternalChunks.h"

#include <exception>
#include <new>
#include <optional>

#include "dng/Compression.h"
#include "io/Errors.h"
#include "pixels/JpegFrameHeader.h"
#include "pixels/JxlHeader.h"

namespace dng {

namespace {

constexpr uint32_t kJpegXl = 52546;

bool fits(uint64_t w, uint64_t h, uint64_t cw, uint64_t ch) { return w <= cw && h <= ch; }

}  // namespace

bool jxl_frame_within(const uint8_t* data, size_t len, const Cell& cell, uint64_t scale) {
  const std::optional<JxlSize> s = jxl_declared_size(data, len);
  const uint64_t cw = cell.width * scale, ch = cell.height * scale;
  // Orientation may turn the frame: either way round fits.
  return !s || fits(s->width, s->height, cw, ch) || fits(s->height, s->width, cw, ch);
}

void decode_external_chunk(const ExternalDecoder& external, uint32_t compression, const ChunkTable& table, size_t i,
                           const uint8_t* data, size_t len, RowSink& sink, uint64_t components, const Cell* cell) {
  const auto failure = [&](const std::string& why) {
    return FormatError(std::string("Cannot decode compression ") + compression_name(compression) + " in " +
                       chunk_name(table, i) + ": " + why);
  };
  if (cell && compression == kJpegXl && !jxl_frame_within(data, len, *cell, kJxlSpill)) {
    const JxlSize s = *jxl_declared_size(data, len);
    throw failure("its JPEG XL header declares " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                  " pixels, far more than its " + std::to_string(cell->width) + "x" +
                  std::to_string(cell->height) + " cell");
  }
  if (cell && compression != kJpegXl) {
    // A DCT frame holds at most its cell's samples (in any shape: some
    // writers code a tile as rows of another width). A larger one would be
    // decoded whole only to be cut down, or refused after the codec paid.
    const std::optional<JpegFrameHeader> h = jpeg_frame_header(data, len);
    if (h) {
      const uint64_t frame = uint64_t{h->width} * h->height * h->components;
      const unsigned __int128 room = static_cast<unsigned __int128>(cell->width) * cell->height *
                                     (components ? components : h->components);
      if (frame > room)
        throw failure("its JPEG header declares " + std::to_string(h->width) + "x" + std::to_string(h->height) +
                      "x" + std::to_string(h->components) + " samples, more than its " +
                      std::to_string(cell->width) + "x" + std::to_string(cell->height) + " cell holds");
    }
  }
  CheckedSink checked(sink, [&](const FrameGeometry& f) {
    if (components != 0 && static_cast<uint64_t>(f.components) != components)
      throw failure(std::to_string(f.components) + " components where SamplesPerPixel is " +
                    std::to_string(components));
  });
  try {
    external.decode(compression, data, len, checked);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ParseError&) {
    throw;  // the placement's own checks
  } catch (const std::exception& e) {
    throw failure(e.what());
  }
}

}  // namespace dng
