#include "pixels/LjpegDecoder.h"

#include <cstring>

#include "pixels/BitReader.h"
#include "pixels/LjpegScan.h"

namespace dng {

void LjpegDecoder::decode(const uint8_t* data, size_t len, RowSink& sink) {
  const LjpegHeaders h = parse_ljpeg_headers(data, len, tables_);
  const size_t coded = len - h.data_begin;
  if (scratch_.size() < coded + BitReader::kPadding) {
    scratch_.clear();  // nothing to keep: skip the copy a resize would make
    scratch_.resize(coded + BitReader::kPadding);
  }
  const size_t clean = destuff_entropy_data(data + h.data_begin, coded, scratch_.data());
  std::memset(scratch_.data() + clean, 0, BitReader::kPadding);
  decode_ljpeg_scan(h, tables_, scratch_.data(), clean, sink);
}

}  // namespace dng
