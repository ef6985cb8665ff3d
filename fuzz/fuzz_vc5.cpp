// The VC-5 decoder on any stream: an image of the size its header gives
// (bounded here so that a mutated size does not ask for gigabytes) decodes
// or fails with Vc5Error; nothing else may happen.
#include <cstdint>
#include <vector>

#include "vc5/Vc5Decoder.h"
#include "vc5/Vc5Error.h"
#include "vc5/Vc5Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const dng::vc5::StreamLayout layout = dng::vc5::read_stream_layout(data, size);
    if (uint64_t{layout.width} * layout.height > (uint64_t{1} << 22)) return 0;
    std::vector<uint16_t> out(size_t{layout.width} * layout.height);
    dng::vc5::decode_vc5(data, size, layout.width, layout.height, out.data(), 1 + size % 3);
  } catch (const dng::vc5::Vc5Error&) {
  }
  return 0;
}
