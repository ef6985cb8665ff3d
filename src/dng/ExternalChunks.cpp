#include "dng/ExternalChunks.h"

#include <exception>
#include <new>

#include "io/Errors.h"

namespace dng {

std::string compression_name(uint32_t compression) {
  switch (compression) {
    case 7: return "7 (DCT JPEG)";
    case 34892: return "34892 (lossy JPEG)";
    case 52546: return "52546 (JPEG XL)";
    default: return std::to_string(compression);
  }
}

void decode_external_chunk(const ExternalDecoder& external, uint32_t compression, const ChunkTable& table, size_t i,
                           const uint8_t* data, size_t len, RowSink& sink) {
  try {
    external.decode(compression, data, len, sink);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ParseError&) {
    throw;  // the placement's own checks
  } catch (const std::exception& e) {
    throw FormatError(std::string("Cannot decode compression ") + compression_name(compression) + " in " +
                      chunk_name(table, i) + ": " + e.what());
  }
}

}  // namespace dng
