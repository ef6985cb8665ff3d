#include "encoders/LjpegEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>

namespace dng::encoders {

namespace {

constexpr int kCategories = 17;  // difference magnitudes of 0 to 16 bits
constexpr size_t kScratchKept = size_t{16} << 20;  // bytes of scratch a thread keeps between calls

// One component's table: code length and code of each category.
struct HuffmanCode {
  std::array<uint8_t, 17> bits{};  // BITS: count of codes of each length 1..16 (index 1..16)
  std::vector<uint8_t> values;    // HUFFVAL: categories by code length, then value
  std::array<uint16_t, kCategories> code{};
  std::array<uint8_t, kCategories> length{};
};

// Code lengths by JPEG Annex K.2 from category counts, with a reserved
// symbol of count 1 so that no code is all ones; ties take the higher
// symbol. Longest length, or 0 when no category occurs.
int code_lengths(const std::array<uint32_t, kCategories>& counts, std::array<int, kCategories + 1>& size) {
  constexpr int n = kCategories + 1;
  std::array<uint64_t, n> freq{};
  std::array<int, n> others;
  for (int i = 0; i < kCategories; ++i) freq[i] = counts[i];
  freq[kCategories] = 1;
  others.fill(-1);
  size.fill(0);
  for (;;) {
    int v1 = -1, v2 = -1;
    for (int i = 0; i < n; ++i)  // the least count, the higher symbol on a tie
      if (freq[i] && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    for (int i = 0; i < n; ++i)
      if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    for (++size[v1]; others[v1] >= 0; ++size[v1]) v1 = others[v1];
    others[v1] = v2;
    for (++size[v2]; others[v2] >= 0; ++size[v2]) v2 = others[v2];
  }
  return *std::max_element(size.begin(), size.end());
}

// Bits of a difference's magnitude: 0 to 16.
inline unsigned category_of(int32_t d) { return static_cast<unsigned>(std::bit_width(static_cast<uint32_t>(d < 0 ? -d : d))); }

HuffmanCode fitted_code(std::array<uint32_t, kCategories> counts) {
  std::array<int, kCategories + 1> size;
  if (code_lengths(counts, size) > 16) {
    // Too skewed for 16-bit codes: every category counted once instead.
    counts.fill(1);
    code_lengths(counts, size);
  }
  HuffmanCode h;
  for (int i = 0; i <= kCategories; ++i)
    if (size[i]) ++h.bits[static_cast<size_t>(size[i])];
  // The reserved symbol holds the all-ones code of the longest length.
  int longest = 16;
  while (longest > 0 && h.bits[static_cast<size_t>(longest)] == 0) --longest;
  --h.bits[static_cast<size_t>(longest)];
  for (int len = 1; len <= 16; ++len)
    for (int v = 0; v < kCategories; ++v)
      if (size[v] == len) h.values.push_back(static_cast<uint8_t>(v));
  // Canonical codes (Annex C) in HUFFVAL order.
  uint32_t code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int j = 0; j < h.bits[static_cast<size_t>(len)]; ++j, ++k) {
      h.code[h.values[k]] = static_cast<uint16_t>(code++);
      h.length[h.values[k]] = static_cast<uint8_t>(len);
    }
    code <<= 1;
  }
  return h;
}

// MSB-first bits into a buffer sized for the worst case, a 0x00 after every
// 0xFF byte, the last byte filled with ones. Whole bytes leave the
// accumulator four at a time.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // count <= 32 bits, value holding no bits above them.
  void put(uint64_t value, int count) {
    acc_ = (acc_ << count) | value;
    held_ += count;
    if (held_ >= 32) {
      held_ -= 32;
      const auto word = static_cast<uint32_t>(acc_ >> held_);
      if (has_ff(word)) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<uint8_t>(word >> shift));
      } else {
        out_[0] = static_cast<uint8_t>(word >> 24), out_[1] = static_cast<uint8_t>(word >> 16);
        out_[2] = static_cast<uint8_t>(word >> 8), out_[3] = static_cast<uint8_t>(word);
        out_ += 4;
      }
    }
  }
  // Pads the last byte with ones; where the data ended.
  uint8_t* finish() {
    if (held_ % 8) put((uint64_t{1} << (8 - held_ % 8)) - 1, 8 - held_ % 8);
    while (held_ >= 8) {
      held_ -= 8;
      byte(static_cast<uint8_t>(acc_ >> held_));
    }
    return out_;
  }

 private:
  static bool has_ff(uint32_t w) {
    const uint32_t x = ~w;  // a 0xFF byte becomes a zero byte
    return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
  }
  void byte(uint8_t b) {
    *out_++ = b;
    if (b == 0xFF) *out_++ = 0x00;
  }
  uint8_t* out_;
  uint64_t acc_ = 0;
  int held_ = 0;
};

// How often each category occurs, per component, in one row's differences.
template <unsigned kComponents>
void count_row(const int16_t* d, uint64_t n, std::array<std::array<uint32_t, kCategories>, 4>& counts) {
  for (uint64_t i = 0; i < n; i += kComponents)
    for (unsigned c = 0; c < kComponents; ++c) ++counts[c][category_of(d[i + c])];
}

void count_categories(const int16_t* d, uint64_t n, uint32_t components,
                      std::array<std::array<uint32_t, kCategories>, 4>& counts) {
  switch (components) {
    case 1: count_row<1>(d, n, counts); break;
    case 2: count_row<2>(d, n, counts); break;
    case 3: count_row<3>(d, n, counts); break;
    default: count_row<4>(d, n, counts); break;
  }
}

// Each difference as its category's code followed by its low bits (a
// negative one as d - 1), in one write; category 16 sends no more bits.
template <unsigned kComponents>
void code_differences(const int16_t* diff, uint64_t n, const std::array<HuffmanCode, 4>& tables, BitWriter& bits) {
  for (uint64_t i = 0; i < n; i += kComponents) {
    for (unsigned c = 0; c < kComponents; ++c) {
      const int32_t d = diff[i + c];
      const unsigned category = category_of(d);
      const unsigned extra = category < 16 ? category : 0;
      const uint64_t low = static_cast<uint32_t>(d < 0 ? d - 1 : d) & ((1u << extra) - 1);
      bits.put((uint64_t{tables[c].code[category]} << extra) | low, tables[c].length[category] + static_cast<int>(extra));
    }
  }
}

void marker(std::vector<uint8_t>& out, uint8_t m, size_t length) {
  out.insert(out.end(), {0xFF, m, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
}

}  // namespace

std::vector<uint8_t> encode_ljpeg(const uint16_t* samples, uint32_t cols, uint32_t rows, uint32_t components,
                                  uint32_t precision) {
  if (components < 1 || components > 4 || precision < 2 || precision > 16 || cols == 0 || rows == 0 ||
      cols > 65535 || rows > 65535)
    throw std::invalid_argument("a lossless JPEG holds 1 to 4 components of 2 to 16 bits, 1 to 65535 pixels a side");
  const uint64_t row_samples = uint64_t{cols} * components, n = row_samples * rows;
  // Pass 1: each sample's difference from its prediction (modulo 2^16, as
  // a signed 16-bit number), and how often each category occurs.
  // Scratch kept by each thread from tile to tile: no allocation, no
  // clearing, once it is large enough.
  thread_local std::vector<int16_t> diff;
  thread_local std::vector<uint8_t> coded;
  // The differences start half a page away from the samples: a load and a
  // store 4 KiB apart stall the loop (both buffers are often page-aligned).
  if (diff.size() < n + 2048) diff.resize(static_cast<size_t>(n) + 2048);
  const auto gap = (reinterpret_cast<uintptr_t>(samples) + 2048 - reinterpret_cast<uintptr_t>(diff.data())) & 4095;
  int16_t* const diffs = diff.data() + gap / sizeof(int16_t);
  std::array<std::array<uint32_t, kCategories>, 4> counts{};
  const auto first = static_cast<int32_t>(1u << (precision - 1));
  uint32_t seen = 0;  // every sample's bits, or'ed
  for (uint64_t y = 0; y < rows; ++y) {
    const uint16_t* row = samples + y * row_samples;
    int16_t* d = diffs + y * row_samples;
    const uint16_t* up = y > 0 ? row - row_samples : nullptr;
    for (uint32_t c = 0; c < components; ++c) {  // the first pixel: from above, or the middle value
      seen |= row[c];
      d[c] = static_cast<int16_t>(static_cast<uint16_t>(row[c] - (up ? int32_t{up[c]} : first)));
    }
    for (uint64_t i = components; i < row_samples; ++i) {
      seen |= row[i];
      d[i] = static_cast<int16_t>(static_cast<uint16_t>(row[i] - row[i - components]));
    }
    count_categories(d, row_samples, components, counts);
  }
  if (seen >> precision) throw std::invalid_argument("a sample does not fit the precision");
  std::array<HuffmanCode, 4> tables;
  for (uint32_t c = 0; c < components; ++c) tables[c] = fitted_code(counts[c]);

  std::vector<uint8_t> out;
  out.reserve(1024);
  out.insert(out.end(), {0xFF, 0xD8});
  marker(out, 0xC3, 8 + 3 * size_t{components});
  out.insert(out.end(), {static_cast<uint8_t>(precision), static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows),
                         static_cast<uint8_t>(cols >> 8), static_cast<uint8_t>(cols),
                         static_cast<uint8_t>(components)});
  for (uint32_t c = 0; c < components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c), 0x11, 0x00});
  for (uint32_t c = 0; c < components; ++c) {
    const HuffmanCode& h = tables[c];
    marker(out, 0xC4, 2 + 1 + 16 + h.values.size());
    out.push_back(static_cast<uint8_t>(c));
    out.insert(out.end(), h.bits.begin() + 1, h.bits.end());
    out.insert(out.end(), h.values.begin(), h.values.end());
  }
  marker(out, 0xDA, 6 + 2 * size_t{components});
  out.push_back(static_cast<uint8_t>(components));
  for (uint32_t c = 0; c < components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c << 4)});
  out.insert(out.end(), {0x01, 0x00, 0x00});  // predictor 1, Se 0, no point transform

  // Pass 2: the coded differences.
  // At most 4 bytes a sample (32 bits with every byte stuffed), then the
  // coded bytes alone copied out.
  if (coded.size() < n * 4 + 8) coded.resize(static_cast<size_t>(n) * 4 + 8);
  BitWriter bits(coded.data());
  switch (components) {  // the component loop unrolled for each count
    case 1: code_differences<1>(diffs, n, tables, bits); break;
    case 2: code_differences<2>(diffs, n, tables, bits); break;
    case 3: code_differences<3>(diffs, n, tables, bits); break;
    default: code_differences<4>(diffs, n, tables, bits); break;
  }
  const uint8_t* end = bits.finish();
  out.reserve(out.size() + static_cast<size_t>(end - coded.data()) + 2);
  out.insert(out.end(), static_cast<const uint8_t*>(coded.data()), end);
  out.insert(out.end(), {0xFF, 0xD9});
  if (coded.size() > kScratchKept) {  // a whole large image's scratch is not kept
    std::vector<uint8_t>().swap(coded);
    std::vector<int16_t>().swap(diff);
  }
  return out;
}

}  // namespace dng::encoders
