#include "dng/ExternalChunks.h"

#include <exception>
#include <new>

#include "dng/Compression.h"
#include "io/Errors.h"

namespace dng {

void decode_external_chunk(const ExternalDecoder& external, uint32_t compression, const ChunkTable& table, size_t i,
                           const uint8_t* data, size_t len, RowSink& sink, uint64_t components) {
  const auto failure = [&](const std::string& why) {
    return FormatError(std::string("Cannot decode compression ") + compression_name(compression) + " in " +
                       chunk_name(table, i) + ": " + why);
  };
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
