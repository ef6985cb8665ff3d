#include "pixels/LjpegDecoder.h"

#include <cstring>

#include "pixels/BitReader.h"
#include "pixels/LjpegScan.h"

namespace dng {

ScanInput LjpegDecoder::prepare(const Stream& s, const LjpegHeaders& h, int slot) {
  std::vector<uint8_t>& scratch = scratch_[slot];
  const size_t coded = s.len - h.data_begin;
  const size_t padding = scan_padding(h);
  if (scratch.size() < coded + padding) {
    scratch.clear();  // nothing to keep: skip the copy a resize would make
    scratch.resize(coded + padding);
  }
  const size_t clean = destuff_entropy_data(s.data + h.data_begin, coded, scratch.data());
  std::memset(scratch.data() + clean, 0, padding);
  return {h, tables_.slots(), scratch.data(), clean, s.sink};
}

void LjpegDecoder::decode(const Stream& stream) {
  const LjpegHeaders h = parse_ljpeg_headers(stream.data, stream.len, tables_);
  decode_ljpeg_scan(prepare(stream, h, 0));
}

void LjpegDecoder::decode_pair(const Stream& a, const Stream& b) {
  const LjpegHeaders ha = parse_ljpeg_headers(a.data, a.len, tables_);
  const ScanInput scan_a = prepare(a, ha, 0);  // keeps a's tables past b's headers
  const LjpegHeaders hb = parse_ljpeg_headers(b.data, b.len, tables_);
  if (!can_interleave(ha, hb)) {
    decode_ljpeg_scan(scan_a);
    decode(b);
    return;
  }
  decode_ljpeg_scans_interleaved(scan_a, prepare(b, hb, 1));
}

}  // namespace dng
