// Lossless JPEG (ITU-T T.81 process 14, SOF3) decoding of one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/HuffmanTable.h"
#include "pixels/LjpegHeaders.h"
#include "pixels/LjpegScan.h"
#include "pixels/RowSink.h"

namespace dng {

// Decodes a file's streams one after another, reusing Huffman tables that
// repeat from stream to stream. One decoder per thread.
class LjpegDecoder {
 public:
  // Restart intervals (DRI and RSTn markers) honoured: each interval of
  // whole rows decoded on its own. Without, the data ends at a marker.
  explicit LjpegDecoder(bool restarts = false) : restarts_(restarts) {}

  struct Stream {
    const uint8_t* data;
    size_t len;
    RowSink& sink;
  };

  // Decodes data[0, len) into the sink. The input is only read: the
  // entropy-coded part is destuffed into the decoder's own scratch.
  void decode(const Stream& stream);

  // The samples of decode(a) then decode(b), in one loop when the two frames
  // match; the sinks must not share memory. When either stream fails, what
  // the sinks hold and which error comes out are unspecified: decode the
  // two again one by one for the order of errors.
  void decode_pair(const Stream& a, const Stream& b);

 private:
  // Destuffs the stream's entropy-coded data into scratch_[slot].
  ScanInput prepare(const Stream& s, const LjpegHeaders& h, int slot);
  // The frame as restart intervals, each a scan of its own rows.
  void decode_intervals(const Stream& s, const LjpegHeaders& h);
  bool restarting(const LjpegHeaders& h) const { return restarts_ && h.restart_interval != 0; }

  bool restarts_;
  HuffmanTableSet tables_;
  std::vector<uint8_t> scratch_[2];
};

}  // namespace dng
