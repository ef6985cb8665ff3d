#include "pixels/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace dng {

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
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return "corrupt Deflate data";
  return "inflates to " + std::to_string(size - out_left) + " bytes, expected " + std::to_string(size);
}

}  // namespace dng
