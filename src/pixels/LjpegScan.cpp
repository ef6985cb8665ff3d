#include "pixels/LjpegScan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "io/Errors.h"
#include "pixels/BitReader.h"

namespace dng {

size_t destuff_entropy_data(const uint8_t* data, size_t len, uint8_t* out, size_t* consumed) {
  const uint8_t* r = data;
  const uint8_t* const end = data + len;
  uint8_t* w = out;
  while (r < end) {
    const uint8_t* ff = nullptr;
#ifdef __SSE2__
    // Copy 16 bytes at a time while looking for 0xFF: one pass instead of a
    // memchr and a memcpy per run (runs are ~256 bytes in 14-bit data).
    // A block stored past the run stays inside out's len bytes (out never
    // runs ahead of r) and later bytes overwrite it.
    const __m128i all_ones = _mm_set1_epi8(static_cast<char>(0xFF));
    while (end - r >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, all_ones)));
      if (mask != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        ff = r + k;
        w += k;
        r += k;
        break;
      }
      r += 16;
      w += 16;
    }
#endif
    if (!ff) {
      ff = static_cast<const uint8_t*>(std::memchr(r, 0xFF, static_cast<size_t>(end - r)));
      const size_t run = static_cast<size_t>((ff ? ff : end) - r);
      std::memcpy(w, r, run);
      w += run;
      r += run;
    }
    if (!ff || r + 1 == end || r[1] != 0x00) break;
    *w++ = 0xFF;
    r += 2;
  }
  if (consumed) *consumed = static_cast<size_t>(r - data);
  return static_cast<size_t>(w - out);
}

namespace {

inline int32_t extend(uint32_t v, unsigned s) {
  const int32_t half = (1 << s) >> 1;
  return static_cast<int32_t>(v) - (((static_cast<int32_t>(v) - half) >> 31) & ((1 << s) - 1));
}

int32_t diff_exact(BitReader& br, const HuffmanTable& t);

// Bits taken through a 64-bit cache, for rows that are known to have all
// their bits (at most 31 a sample) before the end of the data. The cache is
// refilled four bytes at a time, so a sample costs one table lookup and a
// shift on the common path.
class CachedBits {
 public:
  void attach(const BitReader& br) {
    const uint64_t pos = br.position();
    p_ = br.data() + (pos >> 3);
    cache_ = load_be64(p_) << (pos & 7);
    count_ = 64 - static_cast<unsigned>(pos & 7);
    p_ += 8;
  }
  void detach(BitReader& br) const { br.set_position(static_cast<uint64_t>(p_ - br.data()) * 8 - count_); }

  int32_t diff(const HuffmanTable& t) {
    if (count_ < 32) {
      cache_ |= uint64_t{load_be32(p_)} << (32 - count_);
      p_ += 4;
      count_ += 32;
    }
    const uint32_t e = t.fast_entry(cache_);
    if (__builtin_expect(e & HuffmanTable::kComplete, 1)) {
      consume(e & 0xFFu);
      return static_cast<int32_t>(e) >> 16;
    }
    const LongDiff d = diff_long(t, cache_);
    consume(d.bits);
    return d.diff;
  }

 private:
  struct LongDiff {
    int32_t diff;
    unsigned bits;
  };
  // Kept out of line and away from `this`, so the state stays in registers.
  [[gnu::noinline]] static LongDiff diff_long(const HuffmanTable& t, uint64_t cache) {
    const HuffmanSymbol sym = t.decode(cache);
    if (sym.category == 16) return {32768, sym.length};
    const auto v = static_cast<uint32_t>(((cache << sym.length) >> 1) >> (63 - sym.category));
    return {extend(v, sym.category), sym.length + sym.category};
  }
  void consume(unsigned n) {
    cache_ <<= n;
    count_ -= n;
  }

  const uint8_t* p_ = nullptr;
  uint64_t cache_ = 0;
  unsigned count_ = 0;
};

// Bits taken one code at a time with every end-of-data rule.
class ExactBits {
 public:
  void attach(BitReader& br) { br_ = &br; }
  void detach(BitReader&) const {}
  int32_t diff(const HuffmanTable& t) { return diff_exact(*br_, t); }

 private:
  BitReader* br_ = nullptr;
};

// Bits once the data is used up: every code reads as zeros, a difference as
// 0 (its bits are missing) and nothing is taken, so this is ExactBits there.
class NoBits {
 public:
  void attach(const BitReader&) {}
  void detach(BitReader&) const {}
  static int32_t diff(const HuffmanTable& t) {
    const unsigned s = t.decode(0).category;
    return s == 0 ? 0 : s == 16 ? 32768 : extend(0, s);
  }
};

// One difference with the end-of-data rules: missing code bits read as zero,
// and a difference whose bits are not all there reads as 0 and consumes none.
int32_t diff_exact(BitReader& br, const HuffmanTable& t) {
  const HuffmanSymbol sym = t.decode(br.peek64());
  br.skip_capped(sym.length);
  const unsigned s = sym.category;
  if (s == 0) return 0;
  if (s == 16) return 32768;
  uint32_t v = 0;
  if (br.remaining() >= s) {
    v = static_cast<uint32_t>(br.peek64() >> (64 - s));
    br.skip(s);
  }
  return extend(v, s);
}

template <int PRED>
inline int32_t predict(int32_t ra, int32_t rb, int32_t rc) {
  if constexpr (PRED == 1) return ra;
  if constexpr (PRED == 2) return rb;
  if constexpr (PRED == 3) return rc;
  if constexpr (PRED == 4) return ra + rb - rc;
  if constexpr (PRED == 5) return ra + ((rb - rc) >> 1);
  if constexpr (PRED == 6) return rb + ((ra - rc) >> 1);
  if constexpr (PRED == 7) return (ra + rb) >> 1;
}

// What the scans decoded in one call have in common.
struct RowShape {
  uint32_t mask;
  int32_t initial;  // prediction of the first sample of the frame
  int32_t width;
};

// One scan's row: where its bits come from and where its values go.
struct RowJob {
  BitReader* br;
  const HuffmanTable* tables[4];
  uint16_t* cur;
  const uint16_t* prev;  // null on the first row, which predicts from the left only
};

// Row y of K scans at once, their samples interleaved, so the K bit readers'
// dependency chains run side by side.
template <int K, int NF, int PRED, class Bits>
void decode_rows(const RowShape& shape, RowJob* jobs) {
  Bits bits[K];
  const HuffmanTable* t[K][NF];
  uint16_t* cur[K];
  const uint16_t* prev[K];
  for (int k = 0; k < K; ++k) {
    bits[k].attach(*jobs[k].br);
    for (int c = 0; c < NF; ++c) t[k][c] = jobs[k].tables[c];
    cur[k] = jobs[k].cur;
    prev[k] = jobs[k].prev;
  }
  const uint32_t mask = shape.mask;
  auto put = [&](int k, uint16_t* px, int c, int32_t pred) {
    px[c] = static_cast<uint16_t>(static_cast<uint32_t>(pred + bits[k].diff(*t[k][c])) & mask);
  };

#pragma GCC unroll 2
  for (int k = 0; k < K; ++k) {
#pragma GCC unroll 4
    for (int c = 0; c < NF; ++c) put(k, cur[k], c, prev[k] ? prev[k][c] : shape.initial);
  }
  const int32_t w = shape.width;
  if (!prev[0] || PRED == 1) {
    for (int32_t x = 1; x < w; ++x) {
#pragma GCC unroll 2
      for (int k = 0; k < K; ++k) {
        uint16_t* px = cur[k] + x * NF;
#pragma GCC unroll 4
        for (int c = 0; c < NF; ++c) put(k, px, c, px[c - NF]);
      }
    }
  } else {
    for (int32_t x = 1; x < w; ++x) {
#pragma GCC unroll 2
      for (int k = 0; k < K; ++k) {
        uint16_t* px = cur[k] + x * NF;
        const uint16_t* up = prev[k] + x * NF;
#pragma GCC unroll 4
        for (int c = 0; c < NF; ++c) put(k, px, c, predict<PRED>(px[c - NF], up[c], up[c - NF]));
      }
    }
  }
  for (int k = 0; k < K; ++k) bits[k].detach(*jobs[k].br);
}

using RowFn = void (*)(const RowShape&, RowJob*);

template <int K, int NF, class Bits>
RowFn row_fn_for(int predictor) {
  switch (predictor) {
    case 2: return decode_rows<K, NF, 2, Bits>;
    case 3: return decode_rows<K, NF, 3, Bits>;
    case 4: return decode_rows<K, NF, 4, Bits>;
    case 5: return decode_rows<K, NF, 5, Bits>;
    case 6: return decode_rows<K, NF, 6, Bits>;
    case 7: return decode_rows<K, NF, 7, Bits>;
    default: return decode_rows<K, NF, 1, Bits>;
  }
}

template <int K, class Bits>
RowFn row_fn(int nf, int predictor) {
  switch (nf) {
    case 1: return row_fn_for<K, 1, Bits>(predictor);
    case 2: return row_fn_for<K, 2, Bits>(predictor);
    case 3: return row_fn_for<K, 3, Bits>(predictor);
    default: return row_fn_for<K, 4, Bits>(predictor);
  }
}

// One scan taken a row at a time: the sink is told the frame and the tables
// are checked up front; rows go in place when the sink allows, else through
// a scratch pair that keeps the previous row for prediction.
//
// A row is decoded through the bit cache without end checks (the padding
// after the data covers a whole row) and, if it ran past the end, again from
// its start with every end-of-data rule. Only bits within the data were
// taken otherwise, and there both ways agree. Rows that start with no bits
// left read zeros throughout; a cut or hostile stream may declare thousands
// of them, so past the first such row only what the sink keeps is decoded.
class ScanRows {
 public:
  explicit ScanRows(const ScanInput& in) : in_(in), br_(in.clean, in.clean_len) {
    const LjpegHeaders& h = in.headers;
    const FrameGeometry& f = h.frame;
    in.sink.begin(f);
    const int nf = f.components;
    if (nf == 0) return;
    pt_ = h.point_transform;
    if (pt_ >= f.precision) throw UnsupportedError("Unsupported point transform: " + std::to_string(pt_));
    for (int c = 0; c < nf; ++c) {
      const unsigned id = h.table_ids[c];
      tables_[c] = id < 4 ? in.tables[id].get() : nullptr;
      if (!tables_[c]) throw FormatError("Huffman table not defined for component " + std::to_string(c));
    }
    if (f.width == 0 || f.height == 0) return;

    shape_ = {(1u << f.precision) - 1, 1 << (f.precision - pt_ - 1), f.width};
    kept_ = in.sink.kept();
    narrow_ = shape_;
    narrow_.width = std::max(0, std::min(f.width, kept_.columns));
    row_samples_ = static_cast<size_t>(f.width) * static_cast<size_t>(nf);
    fast_[0] = row_fn<1, CachedBits>(nf, 1);
    fast_[1] = row_fn<1, CachedBits>(nf, h.predictor);
    exact_[0] = row_fn<1, ExactBits>(nf, 1);
    exact_[1] = row_fn<1, ExactBits>(nf, h.predictor);
    dry_[0] = row_fn<1, NoBits>(nf, 1);
    dry_[1] = row_fn<1, NoBits>(nf, h.predictor);
    scratch_.resize(2 * row_samples_);
    shifted_.resize(pt_ ? row_samples_ : 0);
    height_ = f.height;
  }

  int32_t height() const { return height_; }
  const RowShape& shape() const { return shape_; }
  // Whether row y and all after it may go undecoded: no bits are left, a
  // whole row has decoded from none without error (so no later row can
  // fail), and the sink keeps none of them.
  bool skips(int32_t y) const { return ran_dry_ && y >= kept_.rows; }
  // Whether any bits are left for the row about to be opened.
  bool has_bits() const { return !br_.overran() && br_.remaining() > 0; }

  RowJob open_row(int32_t y) {
    uint16_t* cur = pt_ == 0 ? in_.sink.direct_row(y) : nullptr;
    direct_ = cur != nullptr;
    if (!direct_) cur = scratch_.data() + static_cast<size_t>(y & 1) * row_samples_;
    row_start_ = br_.position();
    row_len_ = row_samples_;
    return {&br_, {tables_[0], tables_[1], tables_[2], tables_[3]}, cur, y == 0 ? nullptr : prev_};
  }

  // After a row decoded without end checks: redo it with them if it overran.
  void settle_row(int32_t y, RowJob& job) {
    if (!br_.overran()) return;
    br_.set_position(row_start_);
    exact_[y != 0](shape_, &job);
  }

  void run_row(int32_t y, RowJob& job) {
    if (!has_bits()) {
      // Every sample from here on reads the same zero bits, so after one
      // whole row only the pixels the sink keeps need decoding.
      const RowShape& shape = ran_dry_ ? narrow_ : shape_;
      dry_[y != 0](shape, &job);
      row_len_ = static_cast<size_t>(shape.width) * static_cast<size_t>(in_.headers.frame.components);
      ran_dry_ = true;
      return;
    }
    fast_[y != 0](shape_, &job);
    settle_row(y, job);
  }

  void close_row(int32_t y, const RowJob& job) {
    if (!direct_) {
      if (pt_) {
        for (size_t i = 0; i < row_len_; ++i)
          shifted_[i] = static_cast<uint16_t>(uint32_t{job.cur[i]} << pt_);
        in_.sink.put_row(y, shifted_.data());
      } else {
        in_.sink.put_row(y, job.cur);
      }
    }
    prev_ = job.cur;
  }

  void decode_row(int32_t y) {
    RowJob job = open_row(y);
    run_row(y, job);
    close_row(y, job);
  }

 private:
  const ScanInput& in_;
  BitReader br_;
  const HuffmanTable* tables_[4] = {};
  RowShape shape_{};
  int pt_ = 0;
  int32_t height_ = 0;
  size_t row_samples_ = 0;
  size_t row_len_ = 0;  // samples decoded in the current row
  KeptRegion kept_{};
  RowShape narrow_{};
  bool ran_dry_ = false;
  RowFn fast_[2] = {}, exact_[2] = {}, dry_[2] = {};  // first row, later rows
  std::vector<uint16_t> scratch_, shifted_;
  const uint16_t* prev_ = nullptr;
  uint64_t row_start_ = 0;
  bool direct_ = false;
};

}  // namespace

size_t scan_padding(const LjpegHeaders& h) {
  // A sample takes at most 31 bits (a 16-bit code and 15 difference bits);
  // the cache reads up to 12 bytes ahead of what it has taken.
  return 4 * static_cast<size_t>(h.frame.width) * static_cast<size_t>(h.frame.components) + BitReader::kPadding;
}

void decode_ljpeg_scan(const ScanInput& scan) {
  ScanRows rows(scan);
  for (int32_t y = 0; y < rows.height() && !rows.skips(y); ++y) rows.decode_row(y);
}

bool can_interleave(const LjpegHeaders& a, const LjpegHeaders& b) {
  const FrameGeometry &fa = a.frame, &fb = b.frame;
  return fa.width == fb.width && fa.height == fb.height && fa.components == fb.components &&
         fa.precision == fb.precision && a.predictor == b.predictor && a.point_transform == b.point_transform;
}

void decode_ljpeg_scans_interleaved(const ScanInput& a, const ScanInput& b) {
  ScanRows ra(a), rb(b);
  const int nf = a.headers.frame.components;
  const RowFn pair[2] = {row_fn<2, CachedBits>(nf, 1), row_fn<2, CachedBits>(nf, a.headers.predictor)};
  // Equal frames: both scans have the same rows (none for an empty frame).
  for (int32_t y = 0; y < ra.height(); ++y) {
    const bool a_on = !ra.skips(y), b_on = !rb.skips(y);
    if (a_on && b_on && ra.has_bits() && rb.has_bits()) {
      RowJob jobs[2] = {ra.open_row(y), rb.open_row(y)};
      pair[y != 0](ra.shape(), jobs);
      ra.settle_row(y, jobs[0]);
      rb.settle_row(y, jobs[1]);
      ra.close_row(y, jobs[0]);
      rb.close_row(y, jobs[1]);
    } else if (a_on || b_on) {
      if (a_on) ra.decode_row(y);
      if (b_on) rb.decode_row(y);
    } else {
      break;
    }
  }
}

}  // namespace dng
