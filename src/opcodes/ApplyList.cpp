/*
 * Checks a list's cost, then walks its opcodes in order and changes the image through its view.
 * Opcodes for which row_kernel gives a kernel are gathered into a run and applied together in
 * bands. Any other opcode first forces the gathered run out, then goes through apply_whole, which
 * warps, trims or repairs bad pixels. Version and finiteness are tested before either path is
 * taken.
 */
#include "opcodes/ApplyList.h"

#include <type_traits>
#include <vector>

#include "io/Errors.h"
#include "opcodes/BadPixels.h"
#include "opcodes/ListWork.h"
#include "opcodes/Warps.h"

namespace dng::opcodes {
namespace {

// Packs the bytes with the first as the most significant, so that integer comparison orders
// versions: 1, 7, 1, 0 gives 0x01070100, which equals kReaderVersion and is accepted.
uint32_t version_of(const Opcode& op) {
  return (uint32_t{op.dng_version[0]} << 24) | (uint32_t{op.dng_version[1]} << 16) |
         (uint32_t{op.dng_version[2]} << 8) | op.dng_version[3];
}

template <class T>
void trim(const TrimBounds& t, ImageView<T>& image, const std::string& where) {
  if (t.top < 0 || t.left < 0 || t.top >= t.bottom || t.left >= t.right ||
      static_cast<uint64_t>(t.bottom) > image.height || static_cast<uint64_t>(t.right) > image.width)
    throw FormatError(where + ": bounds outside the " + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + " image");
  // stride stays as it is, because the rows still lie as far apart in memory. With top 2, left 3,
  // 3 planes and a stride of 300, data moves on by 2 * 300 + 3 * 3 = 609 samples.
  image.data = image.row(static_cast<uint64_t>(t.top)) + static_cast<uint64_t>(t.left) * image.planes;
  image.height = static_cast<uint64_t>(t.bottom - t.top);
  image.width = static_cast<uint64_t>(t.right - t.left);
}

// Applies one opcode that is not row by row; false when this reader cannot
// apply it to this image.
template <class T>
bool apply_whole(const Opcode& op, ImageView<T>& image, const ApplyContext& context, const std::string& where) {
  const Parameters& p = op.parameters;
  if constexpr (std::is_same_v<T, float>) {
    // A warp that is declined falls through to the switch, whose default reports it as not
    // applied.
    if (context.warps && apply_warp(op, image, context, where)) return true;
  }
  switch (op.id) {
    case kTrimBounds: trim(std::get<TrimBounds>(p), image, where); return true;
    case kFixBadPixelsConstant:
      if (image.planes != 1) return false;
      fix_bad_pixels_constant(std::get<FixBadPixelsConstant>(p), image);
      return true;
    case kFixBadPixelsList:
      if (image.planes != 1) return false;
      fix_bad_pixels_list(std::get<FixBadPixelsList>(p), image);
      return true;
    default:
      // Warps act on float images here; unknown ids on nothing known.
      return false;
  }
}

// Row kernels in a row applied band by band, so a run of them costs one
// pass over memory however many there are (four GainMaps, say).
void run_bands(const std::vector<RowKernel>& run, uint64_t height, const ApplyContext& context) {
  if (run.empty()) return;
  constexpr uint64_t kBand = 16;
  // Rounding up gives a shorter last band its own index: 40 rows make 3 bands, 0..16, 16..32 and
  // 32..40. Inside a band the kernels run in list order.
  context.rows((height + kBand - 1) / kBand, [&](uint64_t b0, uint64_t b1) {
    for (uint64_t b = b0; b < b1; ++b)
      for (const RowKernel& kernel : run) kernel(b * kBand, std::min(height, (b + 1) * kBand));
  });
}

}  // namespace

template <class T>
void apply_opcode_list(const OpcodeList& list, ImageView<T>& image, const ApplyContext& context,
                       const std::string& list_name) {
  check_list_work(list, image.width, image.height, image.planes, context.file_bytes, list_name);
  std::vector<RowKernel> run;
  for (size_t k = 0; k < list.size(); ++k) {
    const Opcode& op = list[k];
    const std::string where = list_name + ": opcode " + std::to_string(k) + " (" + opcode_name(op.id) + ")";
    if (version_of(op) > kReaderVersion) {
      if (op.optional) continue;
      throw UnsupportedError(where + " needs a newer DNG reader (version " + std::to_string(op.dng_version[0]) +
                             "." + std::to_string(op.dng_version[1]) + "." + std::to_string(op.dng_version[2]) +
                             "." + std::to_string(op.dng_version[3]) + ")");
    }
    if (!finite_parameters(op)) {
      if (op.optional) continue;
      throw FormatError(where + ": parameters hold NaN or infinity");
    }
    if (RowKernel kernel = row_kernel(op, image, context)) {
      run.push_back(std::move(kernel));
      continue;
    }
    // Any other opcode sees the image as the opcodes before it left it.
    run_bands(run, image.height, context);
    // The run has just been applied with the height the view had so far. It must be empty before
    // the next flush, or its kernels would act on the image twice.
    run.clear();
    if (!apply_whole(op, image, context, where) && !op.optional)
      throw UnsupportedError(where + " cannot be applied to a " + std::to_string(image.planes) +
                             "-plane image here, and is not optional");
  }
  // Kernels gathered after the last whole-image opcode are still waiting here.
  run_bands(run, image.height, context);
}

template void apply_opcode_list(const OpcodeList&, ImageView<uint16_t>&, const ApplyContext&, const std::string&);
template void apply_opcode_list(const OpcodeList&, ImageView<float>&, const ApplyContext&, const std::string&);

}  // namespace dng::opcodes
