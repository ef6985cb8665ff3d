#include "pixels/Inflate.h"

#include <algorithm>
#include <climits>

#ifdef DNG_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace dng {

#ifdef DNG_HAVE_LIBDEFLATE

// libdeflate inflates a whole buffer at once, never past its end, about
// twice as fast as zlib; each thread keeps a decompressor of its own.
std::string inflate_exact(const uint8_t* data, size_t len, uint8_t* out, size_t size) {
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor z;
  if (!z.d) return "cannot start the Deflate decoder";
  size_t produced = 0;
  const libdeflate_result r = libdeflate_zlib_decompress(z.d, data, len, out, size, &produced);
  switch (r) {
    case LIBDEFLATE_SUCCESS:
    case LIBDEFLATE_SHORT_OUTPUT:
      if (produced == size) return "";
      return "inflates to " + std::to_string(produced) + " bytes, expected " + std::to_string(size);
    case LIBDEFLATE_INSUFFICIENT_SPACE: return "inflates past its " + std::to_string(size) + " bytes";
    default: {
      // A bad checksum after the full length passes, as the reference lets it;
      // the raw stream behind the 2-byte header tells.
      if (len > 6 && libdeflate_deflate_decompress(z.d, data + 2, len - 2, out, size, nullptr) == LIBDEFLATE_SUCCESS)
        return "";
      return "corrupt or cut-short Deflate data";
    }
  }
}

#else

std::string inflate_exact(const uint8_t* data, size_t len, uint8_t* out, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "cannot start zlib";
  z.next_in = const_cast<Bytef*>(data);
  z.next_out = out;
  size_t in_left = len, out_left = size;
  int rc = Z_OK;
  // zlib counts in 32-bit units: feed it in pieces.
  while (rc == Z_OK) {
    const auto in_now = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
    const auto out_now = static_cast<uInt>(std::min<size_t>(out_left, UINT_MAX));
    z.avail_in = in_now;
    z.avail_out = out_now;
    rc = inflate(&z, Z_NO_FLUSH);
    in_left -= in_now - z.avail_in;
    out_left -= out_now - z.avail_out;
    if (rc == Z_OK && out_left == 0) {
      // Full: the stream must end here, with nothing more to give.
      uint8_t extra;
      z.next_out = &extra;
      z.avail_out = 1;
      z.avail_in = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
      rc = inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) {
        inflateEnd(&z);
        return "inflates past its " + std::to_string(size) + " bytes";
      }
      break;
    }
    if (rc == Z_OK && in_left == 0) rc = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  if (out_left == 0 && (rc == Z_STREAM_END || rc == Z_DATA_ERROR || rc == Z_BUF_ERROR || rc == Z_OK)) return "";
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return "corrupt or cut-short Deflate data";
  return "inflates to " + std::to_string(size - out_left) + " bytes, expected " + std::to_string(size);
}

#endif

}  // namespace dng
