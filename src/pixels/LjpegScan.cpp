#include "pixels/LjpegScan.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "io/Errors.h"
#include "pixels/BitReader.h"

namespace dng {

size_t destuff_entropy_data(const uint8_t* data, size_t len, uint8_t* out) {
  const uint8_t* r = data;
  const uint8_t* const end = data + len;
  uint8_t* w = out;
  while (r < end) {
    const auto* ff = static_cast<const uint8_t*>(std::memchr(r, 0xFF, static_cast<size_t>(end - r)));
    const size_t run = static_cast<size_t>((ff ? ff : end) - r);
    std::memcpy(w, r, run);
    w += run;
    r += run;
    if (!ff || r + 1 == end || r[1] != 0x00) break;
    *w++ = 0xFF;
    r += 2;
  }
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
  explicit CachedBits(BitReader& br) : br_(br) {
    const uint64_t pos = br.position();
    p_ = br.data() + (pos >> 3);
    cache_ = load_be64(p_) << (pos & 7);
    count_ = 64 - static_cast<unsigned>(pos & 7);
    p_ += 8;
  }
  ~CachedBits() { br_.set_position(static_cast<uint64_t>(p_ - br_.data()) * 8 - count_); }
  CachedBits(const CachedBits&) = delete;
  CachedBits& operator=(const CachedBits&) = delete;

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

  BitReader& br_;
  const uint8_t* p_;
  uint64_t cache_;
  unsigned count_;
};

// Bits taken one code at a time with every end-of-data rule.
class ExactBits {
 public:
  explicit ExactBits(BitReader& br) : br_(br) {}
  int32_t diff(const HuffmanTable& t) { return diff_exact(br_, t); }

 private:
  BitReader& br_;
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

struct RowContext {
  BitReader* br;
  const HuffmanTable* tables[4];
  uint32_t mask;
  int32_t initial;  // prediction of the first sample of the frame
  int32_t width;
};

// One row of reconstructed values. prev is null for the first row, which
// predicts from the left only.
template <int NF, int PRED, bool FAST>
void decode_row(const RowContext& ctx, uint16_t* cur, const uint16_t* prev) {
  std::conditional_t<FAST, CachedBits, ExactBits> bits(*ctx.br);
  const uint32_t mask = ctx.mask;
  const HuffmanTable* t[NF];
  for (int c = 0; c < NF; ++c) t[c] = ctx.tables[c];
  auto diff = [&](int c) { return bits.diff(*t[c]); };

#pragma GCC unroll 4
  for (int c = 0; c < NF; ++c) {
    const int32_t pred = prev ? prev[c] : ctx.initial;
    cur[c] = static_cast<uint16_t>(static_cast<uint32_t>(pred + diff(c)) & mask);
  }
  const int32_t w = ctx.width;
  if (!prev || PRED == 1) {
    for (int32_t x = 1; x < w; ++x) {
      uint16_t* px = cur + x * NF;
#pragma GCC unroll 4
      for (int c = 0; c < NF; ++c)
        px[c] = static_cast<uint16_t>(static_cast<uint32_t>(px[c - NF] + diff(c)) & mask);
    }
    return;
  }
  for (int32_t x = 1; x < w; ++x) {
    uint16_t* px = cur + x * NF;
    const uint16_t* up = prev + x * NF;
#pragma GCC unroll 4
    for (int c = 0; c < NF; ++c) {
      const int32_t pred = predict<PRED>(px[c - NF], up[c], up[c - NF]);
      px[c] = static_cast<uint16_t>(static_cast<uint32_t>(pred + diff(c)) & mask);
    }
  }
}

using RowFn = void (*)(const RowContext&, uint16_t*, const uint16_t*);

template <int NF, bool FAST>
RowFn row_fn_for(int predictor) {
  switch (predictor) {
    case 2: return decode_row<NF, 2, FAST>;
    case 3: return decode_row<NF, 3, FAST>;
    case 4: return decode_row<NF, 4, FAST>;
    case 5: return decode_row<NF, 5, FAST>;
    case 6: return decode_row<NF, 6, FAST>;
    case 7: return decode_row<NF, 7, FAST>;
    default: return decode_row<NF, 1, FAST>;
  }
}

template <bool FAST>
RowFn row_fn(int nf, int predictor) {
  switch (nf) {
    case 1: return row_fn_for<1, FAST>(predictor);
    case 2: return row_fn_for<2, FAST>(predictor);
    case 3: return row_fn_for<3, FAST>(predictor);
    default: return row_fn_for<4, FAST>(predictor);
  }
}

}  // namespace

void decode_ljpeg_scan(const LjpegHeaders& h, const HuffmanTableSet& tables, const uint8_t* clean,
                       size_t clean_len, RowSink& sink) {
  const FrameGeometry& f = h.frame;
  sink.begin(f);
  const int nf = f.components;
  if (nf == 0) return;
  const int pt = h.point_transform;
  if (pt >= f.precision) throw UnsupportedError("Unsupported point transform: " + std::to_string(pt));

  RowContext ctx{};
  for (int c = 0; c < nf; ++c) {
    ctx.tables[c] = tables.get(h.table_ids[c]);
    if (!ctx.tables[c]) throw FormatError("Huffman table not defined for component " + std::to_string(c));
  }
  if (f.width == 0 || f.height == 0) return;

  BitReader br(clean, clean_len);
  ctx.br = &br;
  ctx.mask = (1u << f.precision) - 1;
  ctx.initial = 1 << (f.precision - pt - 1);
  ctx.width = f.width;

  const size_t row_samples = static_cast<size_t>(f.width) * static_cast<size_t>(nf);
  // Each sample takes at most 31 bits: a 16-bit code and 15 difference bits.
  const uint64_t fast_row_bits = uint64_t{31} * row_samples;
  const RowFn first_fast = row_fn<true>(nf, 1), first_exact = row_fn<false>(nf, 1);
  const RowFn next_fast = row_fn<true>(nf, h.predictor), next_exact = row_fn<false>(nf, h.predictor);

  std::vector<uint16_t> scratch(2 * row_samples);
  std::vector<uint16_t> shifted(pt ? row_samples : 0);
  const uint16_t* prev = nullptr;
  for (int32_t y = 0; y < f.height; ++y) {
    uint16_t* cur = pt == 0 ? sink.direct_row(y) : nullptr;
    const bool direct = cur != nullptr;
    if (!direct) cur = scratch.data() + (y & 1) * row_samples;
    const bool fast = br.remaining() >= fast_row_bits;
    if (y == 0)
      (fast ? first_fast : first_exact)(ctx, cur, nullptr);
    else
      (fast ? next_fast : next_exact)(ctx, cur, prev);
    if (!direct) {
      if (pt) {
        for (size_t i = 0; i < row_samples; ++i) shifted[i] = static_cast<uint16_t>(uint32_t{cur[i]} << pt);
        sink.put_row(y, shifted.data());
      } else {
        sink.put_row(y, cur);
      }
    }
    prev = cur;
  }
}

}  // namespace dng
