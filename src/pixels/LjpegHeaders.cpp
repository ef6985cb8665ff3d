#include "pixels/LjpegHeaders.h"

#include <stdexcept>
#include <string>

namespace dng {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

unsigned be16(const uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

void read_frame(const uint8_t* d, size_t len, size_t p, size_t e, LjpegHeaders& h) {
  if (e > len || p + 10 > len) fail("SOF3 truncated");
  const unsigned precision = d[p + 4];
  const unsigned nf = d[p + 9];
  if (nf < 1 || nf > 4) throw std::runtime_error("Unsupported component count: " + std::to_string(nf));
  if (precision < 2 || precision > 16)
    throw std::runtime_error("Unsupported precision: " + std::to_string(precision));
  if (p + 8 + 3 * size_t{nf} > len) fail("SOF3 truncated");
  h.frame.precision = static_cast<int32_t>(precision);
  h.frame.height = static_cast<int32_t>(be16(d + p + 5));
  h.frame.width = static_cast<int32_t>(be16(d + p + 7));
  h.frame.components = static_cast<int32_t>(nf);
  for (unsigned k = 0; k < nf; ++k) h.component_ids[k] = d[p + 10 + 3 * k];
}

void read_tables(const uint8_t* d, size_t len, size_t p, size_t e, HuffmanTableSet& tables) {
  if (e > len) fail("DHT truncated");
  size_t t = p + 4;
  while (t + 17 <= e) {
    const unsigned b = d[t];
    if (b & 0x0C) fail("Invalid Huffman table ID");
    size_t n = 0;
    for (int i = 1; i <= 16; ++i) n += d[t + i];
    if (t + 17 + n > e) fail("DHT values truncated");
    if ((b >> 4) == 0) tables.define(b & 0x03, d + t + 1, d + t + 17, n);
    t += 17 + n;
  }
}

void read_scan(const uint8_t* d, size_t len, size_t p, size_t e, LjpegHeaders& h) {
  if (e > len || p + 5 > len) fail("SOS truncated");
  const unsigned ns = d[p + 4];
  if (p + 5 + 2 * size_t{ns} > len) fail("SOS truncated");
  for (unsigned k = 0; k < ns; ++k) {
    const uint8_t cs = d[p + 5 + 2 * k];
    const uint8_t td = d[p + 6 + 2 * k] >> 4;
    for (int c = 0; c < h.frame.components; ++c) {
      if (h.component_ids[c] == cs) {
        h.table_ids[c] = td;
        break;
      }
    }
  }
  if (p + 7 + 2 * size_t{ns} < e) {
    h.predictor = d[p + 5 + 2 * ns];
    h.point_transform = d[p + 7 + 2 * ns] & 0x0F;
  } else {
    h.predictor = 1;
    h.point_transform = 0;
  }
  h.data_begin = e;
}

}  // namespace

LjpegHeaders parse_ljpeg_headers(const uint8_t* d, size_t len, HuffmanTableSet& tables) {
  if (len <= 3 || d[0] != 0xFF || d[1] != 0xD8) fail("Not a valid JPEG stream (no SOI marker)");
  tables.reset();
  LjpegHeaders h;
  size_t p = 2;
  for (;;) {
    if (p + 1 >= len) fail("SOS marker not found in LJPEG stream");
    if (d[p] != 0xFF) {
      ++p;
      continue;
    }
    const uint8_t m = d[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD9) fail("SOS marker not found in LJPEG stream");
    if (m >= 0xD0 && m <= 0xD7) {
      p += 2;
      continue;
    }
    if (p + 3 >= len) fail("SOS marker not found in LJPEG stream");
    const size_t e = p + 2 + be16(d + p + 2);
    if (m == 0xC3) {
      read_frame(d, len, p, e, h);
    } else if (m == 0xC4) {
      read_tables(d, len, p, e, tables);
    } else if (m == 0xDA) {
      read_scan(d, len, p, e, h);
      return h;
    }
    p = e;
  }
}

}  // namespace dng
