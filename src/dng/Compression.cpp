/*
 * Turns compression codes into message text and throws the refusal for a code that cannot be
 * decoded. The refusal has a short fixed wording, or a wider one that names the code and lists
 * what the given options accept.
 */
#include "dng/Compression.h"

#include "io/Errors.h"

namespace dng {
namespace {

// The codes a wider reader may take, in the order its refusals list them.
constexpr uint32_t kCandidates[] = {1, 7, 8, 9, 32946, 34892, 52546};

}  // namespace

std::string compression_name(uint32_t compression) {
  const char* name = nullptr;
  switch (compression) {
    case 1: name = "uncompressed"; break;
    case 5: name = "LZW"; break;
    case 6: name = "old-style JPEG"; break;
    case 7: name = "DCT JPEG"; break;
    case 8: case 32946: name = "Deflate"; break;
    case 9: name = "VC-5"; break;
    case 32773: name = "PackBits"; break;
    case 34892: name = "lossy JPEG"; break;
    case 52546: name = "JPEG XL"; break;
    default: return std::to_string(compression);
  }
  return std::to_string(compression) + " (" + name + ")";
}

void throw_unsupported_compression(uint32_t compression, const ParseOptions& options) {
  // Without describe_wide_limits the text is fixed and ignores the other options.
  if (!options.describe_wide_limits)
    throw UnsupportedError("Unsupported compression: " + std::to_string(compression) +
                           ". Only uncompressed (1) and LJPEG (7) are supported.");
  std::string taken;
  for (uint32_t c : kCandidates) {
    const bool deflate = (c == 8 || c == 32946) && options.float_and_deflate;
    const bool vc5 = c == 9 && options.vc5;
    // 1 and 7 are listed whatever the options; the rest need their own flag or an external decoder
    // that handles them. With only float_and_deflate set, the list reads "1, 7, 8, 32946".
    if (c != 1 && c != 7 && !deflate && !vc5 && !(options.external && options.external->handles(c))) continue;
    taken += (taken.empty() ? "" : ", ") + std::to_string(c);
  }
  throw UnsupportedError("Unsupported compression: " + compression_name(compression) + ". dng reads " + taken);
}

}  // namespace dng
