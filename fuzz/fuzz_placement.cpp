// Placement with the geometry taken from the input: image size, planes,
// cell grid, which cell, and sample width come from its first 12 bytes; the
// rest is one chunk, decoded as lossless JPEG and unpacked as packed rows
// into that cell.
#include <cstdint>
#include <exception>
#include <vector>

#include "dng/ChunkPlan.h"
#include "pixels/ChunkPlacement.h"
#include "pixels/LjpegDecoder.h"
#include "pixels/PackedSamples.h"

namespace {

constexpr size_t kHeader = 12;
// Frames past this many samples decode from zero bits for ever; the chunk
// plan bounds them in the parser.
constexpr uint64_t kMaxFrameSamples = uint64_t{4} << 20;

uint64_t u9(const uint8_t* p) { return p[0] + uint64_t{p[1] & 1u} * 256; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint64_t width = u9(data), height = u9(data + 2), planes = 1 + (data[4] & 3u);
  dng::ChunkGrid grid;
  grid.cell_width = u9(data + 5);
  grid.cell_height = u9(data + 7);
  grid.columns = grid.cell_width ? (width + grid.cell_width - 1) / grid.cell_width : 0;
  grid.rows = grid.cell_height ? (height + grid.cell_height - 1) / grid.cell_height : 0;
  const dng::Cell cell = grid.cell(data[9], height);
  const unsigned bits = 8 + data[10] % 9u;
  const bool little_endian = data[11] & 1u;
  // An exact-size copy, so a read past the chunk shows under ASan.
  const std::vector<uint8_t> chunk(data + kHeader, data + size);

  std::vector<uint16_t> image(width * height * planes);
  const dng::ImageGeometry geometry{image.data(), width, height, planes};
  try {
    dng::HuffmanTableSet tables;
    const dng::LjpegHeaders h = dng::parse_ljpeg_headers(chunk.data(), chunk.size(), tables);
    const dng::FrameGeometry& f = h.frame;
    if (f.samples() <= kMaxFrameSamples) {
      dng::ChunkPlacer placer(geometry, cell);
      dng::LjpegDecoder().decode({chunk.data(), chunk.size(), placer});
    }
  } catch (const std::exception&) {
  }
  // The same bytes as packed rows of the cell, clipped to the image.
  if (cell.y0 < height && cell.x0 < width) {
    const uint64_t row_bytes = dng::packed_row_bytes(cell.width * planes, bits);
    const uint64_t visible = std::min(cell.width, width - cell.x0) * planes;
    for (uint64_t y = 0; y < std::min(cell.height, height - cell.y0) && y * row_bytes < chunk.size(); ++y)
      dng::unpack_row(chunk.data() + y * row_bytes, std::min<uint64_t>(row_bytes, chunk.size() - y * row_bytes),
                      bits, little_endian, image.data() + ((cell.y0 + y) * width + cell.x0) * planes, visible);
  }
  return 0;
}
