#include "pixels/LjpegDecoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "io/Errors.h"
#include "pixels/BitReader.h"
#include "pixels/LjpegScan.h"

namespace dng {
namespace {

// data[at] starts an RSTn marker.
bool is_restart_marker(const uint8_t* data, size_t len, size_t at) {
  return at + 1 < len && data[at] == 0xFF && data[at + 1] >= 0xD0 && data[at + 1] <= 0xD7;
}

}  // namespace

ScanInput LjpegDecoder::prepare(const Stream& s, const LjpegHeaders& h, int slot) {
  std::vector<uint8_t>& scratch = scratch_[slot];
  const size_t coded = s.len - h.data_begin;
  const size_t padding = scan_padding(h);
  if (scratch.size() < coded + padding) {
    scratch.clear();  // nothing to keep: skip the copy a resize would make
    scratch.resize(coded + padding);
  }
  size_t consumed = 0;
  const size_t clean = destuff_entropy_data(s.data + h.data_begin, coded, scratch.data(), &consumed);
  // Restarts honoured, none declared: a marker in the data would end it
  // early and every row after it would be lost.
  if (restarts_ && h.restart_interval == 0 && is_restart_marker(s.data + h.data_begin, coded, consumed))
    throw FormatError("Lossless JPEG restart marker RST" + std::to_string(s.data[h.data_begin + consumed + 1] - 0xD0) +
                      " without a restart interval (no DRI)");
  std::memset(scratch.data() + clean, 0, padding);
  return {h, tables_.slots(), scratch.data(), clean, s.sink};
}

namespace {

// Rows of one restart interval placed where the interval starts in the frame.
class IntervalSink final : public RowSink {
 public:
  IntervalSink(RowSink& frame, int32_t first_row) : frame_(frame), first_(first_row) {}
  void begin(const FrameGeometry&) override {}  // the frame's sink has begun
  uint16_t* direct_row(int32_t y) override { return frame_.direct_row(first_ + y); }
  void put_row(int32_t y, const uint16_t* samples) override { frame_.put_row(first_ + y, samples); }
  KeptRegion kept() const override {
    KeptRegion k = frame_.kept();
    k.rows = k.rows > first_ ? k.rows - first_ : 0;
    return k;
  }

 private:
  RowSink& frame_;
  int32_t first_;
};

// Where the entropy-coded data from p ends: the next marker (0xFF not
// followed by a stuffed 0x00), or len.
size_t next_marker(const uint8_t* data, size_t len, size_t p) {
  for (;;) {
    const void* ff = std::memchr(data + p, 0xFF, len - p);
    if (!ff) return len;
    const size_t q = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
    if (q + 1 >= len || data[q + 1] != 0x00) return q;
    p = q + 2;
  }
}

}  // namespace

void LjpegDecoder::decode_intervals(const Stream& s, const LjpegHeaders& h) {
  const FrameGeometry& f = h.frame;
  if (f.width <= 0 || h.restart_interval % static_cast<uint32_t>(f.width) != 0)
    throw UnsupportedError("Unsupported lossless JPEG restart interval of " + std::to_string(h.restart_interval) +
                           " pixels: not a whole number of " + std::to_string(f.width) + "-pixel rows");
  const auto rows = static_cast<int32_t>(h.restart_interval / static_cast<uint32_t>(f.width));
  s.sink.begin(f);
  size_t p = h.data_begin;
  for (int32_t y = 0, k = 0; y < f.height; ++k) {
    const size_t end = next_marker(s.data, s.len, p);
    LjpegHeaders part = h;
    part.frame.height = std::min(rows, f.height - y);
    part.data_begin = p;
    // The last interval runs to the end of the data: a marker after it
    // means the interval does not fit, and the rows past it would be lost.
    if (y + part.frame.height >= f.height && is_restart_marker(s.data, s.len, end))
      throw FormatError("Lossless JPEG restart marker RST" + std::to_string(s.data[end + 1] - 0xD0) +
                        " after the last row: a restart interval of " + std::to_string(h.restart_interval) +
                        " pixels does not fit the data");
    IntervalSink sink(s.sink, y);
    const Stream interval{s.data, end, sink};
    decode_ljpeg_scan(prepare(interval, part, 0));
    y += part.frame.height;
    if (y >= f.height) break;
    const int expected = 0xD0 + k % 8;
    if (end + 1 >= s.len || s.data[end + 1] < 0xD0 || s.data[end + 1] > 0xD7)
      throw FormatError("Lossless JPEG restart marker RST" + std::to_string(k % 8) + " missing after row " +
                        std::to_string(y));
    if (s.data[end + 1] != expected)
      throw FormatError("Lossless JPEG restart marker RST" + std::to_string(s.data[end + 1] - 0xD0) +
                        " where RST" + std::to_string(k % 8) + " belongs, after row " + std::to_string(y));
    p = end + 2;
  }
}

void LjpegDecoder::decode(const Stream& stream) {
  const LjpegHeaders h = parse_ljpeg_headers(stream.data, stream.len, tables_);
  if (restarting(h)) return decode_intervals(stream, h);
  decode_ljpeg_scan(prepare(stream, h, 0));
}

void LjpegDecoder::decode_pair(const Stream& a, const Stream& b) {
  const LjpegHeaders ha = parse_ljpeg_headers(a.data, a.len, tables_);
  if (restarting(ha)) {
    decode_intervals(a, ha);
    decode(b);
    return;
  }
  const ScanInput scan_a = prepare(a, ha, 0);  // keeps a's tables past b's headers
  const LjpegHeaders hb = parse_ljpeg_headers(b.data, b.len, tables_);
  if (restarting(hb)) {
    decode_ljpeg_scan(scan_a);
    decode(b);
    return;
  }
  if (!can_interleave(ha, hb)) {
    decode_ljpeg_scan(scan_a);
    decode(b);
    return;
  }
  decode_ljpeg_scans_interleaved(scan_a, prepare(b, hb, 1));
}

}  // namespace dng
