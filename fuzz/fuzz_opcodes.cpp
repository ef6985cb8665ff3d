// Opcode lists parsed and applied to a small image, 16-bit or float, as
// OpcodeList1 (stored codes), OpcodeList2 or, with the warps and a pixel
// aspect, OpcodeList3. The first bytes choose the image; the rest is the list.
// Large images (up to 256 x 256) are taken as declared by a file of the
// input's size, so the bound on what a list may cost is what keeps them fast.
#include <cstdint>
#include <exception>
#include <vector>

#include "opcodes/ApplyList.h"
#include "opcodes/OpcodeList.h"

namespace {

template <class T>
void apply(const dng::opcodes::OpcodeList& list, uint64_t w, uint64_t h, uint64_t planes, bool list1, bool clip,
           bool list3, const uint8_t* fill, size_t fill_size, uint64_t file_bytes) {
  std::vector<T> samples(w * h * planes);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t v = fill_size ? static_cast<uint16_t>(fill[i % fill_size] * 257u + i) : 0;
    if constexpr (sizeof(T) == 2) {
      samples[i] = v;
    } else {
      samples[i] = static_cast<float>(v) / 65535.0f - (clip ? 0.0f : 0.25f);
    }
  }
  dng::opcodes::ImageView<T> image{samples.data(), w, h, planes, w * planes};
  dng::opcodes::ApplyContext context;
  context.stored_codes = list1;
  context.clip = clip;
  context.warps = list3;
  context.file_bytes = file_bytes;
  context.pixel_aspect = list3 ? 0.5 + (fill_size ? fill[0] % 4 : 0) * 0.5 : 1.0;
  try {
    dng::opcodes::apply_opcode_list(list, image, context, "OpcodeList");
  } catch (const std::exception&) {
  }
  // A view that left its memory shows here.
  volatile double sum = 0;
  for (uint64_t y = 0; y < image.height; ++y)
    for (uint64_t x = 0; x < image.width * image.planes; ++x) sum = sum + static_cast<double>(image.row(y)[x]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool large = data[3] & 16;
  const uint64_t w = 1 + data[0] % (large ? 256 : 48), h = 1 + data[1] % (large ? 256 : 48);
  const uint64_t planes = 1 + data[2] % 4;
  const bool as_float = data[3] & 1, list1 = data[3] & 2, clip = !(data[3] & 4), list3 = data[3] & 8;
  dng::opcodes::OpcodeList list;
  try {
    list = dng::opcodes::parse_opcode_list(data + 4, size - 4);
  } catch (const std::exception&) {
    return 0;
  }
  if (as_float)
    apply<float>(list, w, h, planes, list1, clip, list3, data + 4, size - 4, size);
  else
    apply<uint16_t>(list, w, h, planes, list1, clip, list3, data + 4, size - 4, size);
  return 0;
}
