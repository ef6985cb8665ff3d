/*
 * Walks the marker segments from SOI to the first SOS, collecting what a scan decoder needs. The
 * loop in parse_ljpeg_headers finds each marker and its segment's end, and hands the segment to a
 * reader that fills the shared LjpegHeaders or the table set. Order matters: read_scan matches its
 * selectors against the component ids that read_frame stored. Failures surface as exceptions.
 */
#include "pixels/LjpegHeaders.h"

#include <string>

#include "io/ByteView.h"
#include "io/Errors.h"

namespace dng {
namespace {

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

// SOF3 segment at p, ending at e.
void read_frame(const ByteView& stream, size_t p, size_t e, LjpegHeaders& h) {
  const ByteView v = stream.failing_with("SOF3 truncated");
  if (e > v.size()) fail("SOF3 truncated");
  const unsigned precision = v.u8(p + 4);
  const unsigned height = v.be16(p + 5);
  const unsigned width = v.be16(p + 7);
  const unsigned nf = v.u8(p + 9);
  if (nf < 1 || nf > 4) throw UnsupportedError("Unsupported component count: " + std::to_string(nf));
  if (precision < 2 || precision > 16)
    throw UnsupportedError("Unsupported precision: " + std::to_string(precision));
  // Entries are three bytes apart; only the id is kept, for read_scan to match.
  for (unsigned k = 0; k < nf; ++k) h.component_ids[k] = v.u8(p + 10 + 3 * k);
  h.frame.precision = static_cast<int32_t>(precision);
  h.frame.height = static_cast<int32_t>(height);
  h.frame.width = static_cast<int32_t>(width);
  h.frame.components = static_cast<int32_t>(nf);
}

// DHT segment at p, ending at e: any number of tables.
void read_tables(const ByteView& stream, size_t p, size_t e, HuffmanTableSet& tables) {
  if (e > stream.size()) fail("DHT truncated");
  const ByteView v = stream.failing_with("DHT values truncated");
  size_t t = p + 4;
  while (t + 17 <= e) {
    const unsigned b = v.u8(t);
    if (b & 0x0C) fail("Invalid Huffman table ID");
    size_t n = 0;
    for (size_t i = 1; i <= 16; ++i) n += v.u8(t + i);
    if (t + 17 + n > e) fail("DHT values truncated");
    // Only class 0 (DC) tables are defined; others are still measured and stepped over. With 12
    // values, the next table starts 29 bytes on.
    if ((b >> 4) == 0) tables.define(b & 0x03, v.span(t + 1, 16), v.span(t + 17, n), n);
    t += 17 + n;
  }
}

// SOS segment at p, ending at e; the entropy-coded data follows it.
void read_scan(const ByteView& stream, size_t p, size_t e, LjpegHeaders& h) {
  const ByteView v = stream.failing_with("SOS truncated");
  if (e > v.size()) fail("SOS truncated");
  const unsigned ns = v.u8(p + 4);
  for (unsigned k = 0; k < ns; ++k) {
    const uint8_t cs = v.u8(p + 5 + 2 * k);
    const auto td = static_cast<uint8_t>(v.u8(p + 6 + 2 * k) >> 4);
    // A selector that matches no component is ignored, and a component no selector names keeps
    // table 0. The id may be as high as 15 here; the scan decoder rejects those above 3.
    for (int c = 0; c < h.frame.components; ++c) {
      if (h.component_ids[c] == cs) {
        h.table_ids[c] = td;
        break;
      }
    }
  }
  // Ss, Se and Ah/Al follow the selectors. If the segment ends before all three, predictor 1
  // without a point transform is assumed.
  if (p + 7 + 2 * size_t{ns} < e) {
    h.predictor = v.u8(p + 5 + 2 * ns);
    h.point_transform = v.u8(p + 7 + 2 * ns) & 0x0F;
  } else {
    h.predictor = 1;
    h.point_transform = 0;
  }
  h.data_begin = e;
}

}  // namespace

LjpegHeaders parse_ljpeg_headers(const uint8_t* data, size_t len, HuffmanTableSet& tables) {
  if (len <= 3 || data[0] != 0xFF || data[1] != 0xD8) fail("Not a valid JPEG stream (no SOI marker)");
  const ByteView stream(data, len, "SOS marker not found in LJPEG stream");
  tables.reset();
  LjpegHeaders h;
  size_t p = 2;
  for (;;) {
    if (!stream.has(p, 2)) fail("SOS marker not found in LJPEG stream");
    if (stream.u8(p) != 0xFF) {
      ++p;
      continue;
    }
    const uint8_t m = stream.u8(p + 1);
    // Repeated 0xFF bytes are fill: the last one starts the marker.
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD9) fail("SOS marker not found in LJPEG stream");
    // Restart markers carry no length field, so only their two bytes are skipped.
    if (m >= 0xD0 && m <= 0xD7) {
      p += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: a length of 17 puts e at p + 19.
    // Even a length of 0 moves past the marker, so the loop ends.
    const size_t e = p + 2 + stream.be16(p + 2);  // no length field: the stream ends before a scan
    if (m == 0xC3) {
      read_frame(stream, p, e, h);
    } else if (m == 0xC4) {
      read_tables(stream, p, e, tables);
    } else if (m == 0xDD && stream.has(p + 4, 2)) {
      h.restart_interval = stream.be16(p + 4);
    } else if (m == 0xDA) {
      read_scan(stream, p, e, h);
      return h;
    }
    p = e;
  }
}

}  // namespace dng
