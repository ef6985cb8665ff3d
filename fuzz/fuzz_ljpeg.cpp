// The lossless-JPEG decoder on raw bytes, rows checked as they come.
//
// An input starting with kPairTag holds two streams (a 2-byte length of the
// first, then both): they are decoded as a pair and each alone, and a pair
// that decodes must hand each sink exactly the rows the lone decode gives.
// Any other input is one stream, decoded into a sink that keeps all of the
// frame and into one that keeps only its top-left corner (sized from the
// input's length): both must agree on that corner and on failing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pixels/JpegFrameHeader.h"
#include "pixels/LjpegDecoder.h"

namespace {

constexpr uint8_t kPairTag = 0xA5;  // never the first byte of a JPEG stream

constexpr dng::KeptRegion kAll{INT32_MAX, INT32_MAX};

// Hashes the rows it gets, within `hashed`: rows handed over by put_row at
// once, rows the decoder writes in place once it asks for the next one (or at
// finish()). Tells the decoder it keeps `hashed` only when `tell` is set.
class CheckingSink final : public dng::RowSink {
 public:
  explicit CheckingSink(bool in_place, dng::KeptRegion hashed = kAll, bool tell = false)
      : in_place_(in_place), hashed_(hashed), tell_(tell) {}
  void begin(const dng::FrameGeometry& f) override {
    row_ = static_cast<size_t>(f.width) * static_cast<size_t>(f.components);
    hashed_row_ = static_cast<size_t>(std::min(f.width, hashed_.columns)) * static_cast<size_t>(f.components);
    // Huge frames decode from zero bits for ever; the assembly bounds them.
    if (row_ * static_cast<size_t>(f.height) > (size_t{4} << 20)) throw std::runtime_error("frame too large");
    rows_.assign(row_ * 2, 0);
    hash_ = 1469598103934665603ull;
    pending_ = -1;
  }
  uint16_t* direct_row(int32_t y) override {
    if (!in_place_) return nullptr;
    finish();
    pending_ = y;
    return rows_.data() + static_cast<size_t>(y & 1) * row_;
  }
  // Reading every sample makes a short row show under ASan.
  void put_row(int32_t y, const uint16_t* s) override {
    if (y >= hashed_.rows) return;
    hash_ = (hash_ ^ static_cast<uint64_t>(y)) * 1099511628211ull;
    for (size_t i = 0; i < hashed_row_; ++i) hash_ = (hash_ ^ s[i]) * 1099511628211ull;
  }
  dng::KeptRegion kept() const override { return tell_ ? hashed_ : kAll; }
  void finish() {
    if (pending_ >= 0) put_row(pending_, rows_.data() + static_cast<size_t>(pending_ & 1) * row_);
    pending_ = -1;
  }
  uint64_t hash() const { return hash_; }

 private:
  bool in_place_;
  dng::KeptRegion hashed_;
  bool tell_;
  size_t row_ = 0, hashed_row_ = 0;
  std::vector<uint16_t> rows_;
  uint64_t hash_ = 0;
  int32_t pending_ = -1;
};

// The rows' hash, or 0 when the stream fails.
uint64_t decode_alone(const std::vector<uint8_t>& stream, bool in_place, dng::KeptRegion hashed = kAll,
                      bool tell = false) {
  try {
    dng::LjpegDecoder decoder;
    CheckingSink sink(in_place, hashed, tell);
    decoder.decode({stream.data(), stream.size(), sink});
    sink.finish();
    return sink.hash();
  } catch (const std::exception&) {
    return 0;
  }
}

// The same stream with restart intervals honoured: any outcome but a crash.
void decode_restarting(const std::vector<uint8_t>& stream) {
  try {
    dng::LjpegDecoder decoder(true);
    CheckingSink sink(false);
    decoder.decode({stream.data(), stream.size(), sink});
  } catch (const std::exception&) {
  }
}

void decode_pair(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const uint64_t want_a = decode_alone(a, false), want_b = decode_alone(b, false);
  CheckingSink sink_a(true), sink_b(true);
  try {
    dng::LjpegDecoder decoder;
    decoder.decode_pair({a.data(), a.size(), sink_a}, {b.data(), b.size(), sink_b});
    sink_a.finish();
    sink_b.finish();
  } catch (const std::exception&) {
    return;  // which error a failing pair gives is not promised
  }
  if (sink_a.hash() != want_a || sink_b.hash() != want_b) std::abort();
}

}  // namespace

// The header read that sizes a frame before any decoder runs: within the
// stream (ASan), and a frame it finds is a frame marker's.
static void check_frame_header(const std::vector<uint8_t>& stream) {
  const std::optional<dng::JpegFrameHeader> h = dng::jpeg_frame_header(stream.data(), stream.size());
  if (h && (h->marker < 0xC0 || h->marker > 0xCF || h->marker == 0xC4 || h->marker == 0xC8 || h->marker == 0xCC))
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 3 && data[0] == kPairTag) {
    const size_t first = std::min<size_t>(size - 3, size_t{data[1]} << 8 | data[2]);
    // Exact-size copies, so a read past either stream shows under ASan.
    const std::vector<uint8_t> a(data + 3, data + 3 + first), b(data + 3 + first, data + size);
    decode_pair(a, b);
    return 0;
  }
  const std::vector<uint8_t> stream(data, data + size);
  check_frame_header(stream);
  const dng::KeptRegion corner{static_cast<int32_t>(size % 7), static_cast<int32_t>(size / 7 % 9)};
  if (decode_alone(stream, true, corner, false) != decode_alone(stream, false, corner, true)) std::abort();
  decode_restarting(stream);
  return 0;
}
