#include "vc5/Vc5Bands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "vc5/Vc5Error.h"

namespace dng::vc5 {
namespace {

struct Entry {
  uint32_t code;
  uint8_t length;
  uint16_t run;
  uint8_t value;
};

constexpr Entry kCodebook[] = {
#include "vc5/Codebook.inc"
};

constexpr int kFastBits = 12;

// Codes of up to kFastBits bits by their first kFastBits bits; the longer
// ones, rare, by a search in order of length.
// For the highpass loop: what the first kFastBits bits say when they hold a
// whole codeword and, after a magnitude, its sign bit: the bits taken, the
// run (0: the band end) and the signed value; bits 0: not in this table.
struct Step {
  uint8_t bits = 0;
  uint16_t run = 0;
  int16_t value = 0;
};

struct Tables {
  std::array<Codeword, size_t{1} << kFastBits> fast{};
  std::array<Step, size_t{1} << kFastBits> steps{};
  std::vector<Entry> slow;
  Tables() {
    for (const Entry& e : kCodebook) {
      if (e.length <= kFastBits) {
        const uint32_t first = e.code << (kFastBits - e.length);
        for (uint32_t k = 0; k < (1u << (kFastBits - e.length)); ++k) fast[first + k] = {e.length, e.value, e.run};
      } else {
        slow.push_back(e);
      }
      const int with_sign = e.length + (e.value != 0 && e.run != 0 ? 1 : 0);
      if (with_sign > kFastBits) continue;
      const uint32_t first = e.code << (kFastBits - e.length);
      for (uint32_t k = 0; k < (1u << (kFastBits - e.length)); ++k) {
        const bool negative = with_sign > e.length && ((k >> (kFastBits - e.length - 1)) & 1);
        steps[first + k] = {static_cast<uint8_t>(with_sign), e.run,
                            static_cast<int16_t>(negative ? -int{e.value} : int{e.value})};
      }
    }
    std::stable_sort(slow.begin(), slow.end(), [](const Entry& a, const Entry& b) { return a.length < b.length; });
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Bits of a payload, first bit first; reading past its end is an error
// once the bits are consumed, zeros when only peeked.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next 32 bits, first bit highest.
  uint32_t peek32() {
    if (count_ < 32) refill();
    return static_cast<uint32_t>(buffer_ >> 32);
  }
  void skip(unsigned n) {
    buffer_ <<= n;
    count_ -= static_cast<int>(n);
    consumed_ += n;
  }
  bool overran() const { return consumed_ > uint64_t{size_} * 8; }

 private:
  void refill() {
    if (pos_ + 8 <= size_) {  // whole bytes up to 57..64 bits, in one load
      uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      word = __builtin_bswap64(word);
      const int take = (64 - count_) / 8;
      buffer_ |= (take == 8 ? word : word >> (64 - 8 * take)) << (64 - count_ - 8 * take);
      pos_ += static_cast<size_t>(take);
      count_ += 8 * take;
      return;
    }
    while (count_ <= 56) {
      const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      ++pos_;
      buffer_ |= byte << (56 - count_);
      count_ += 8;
    }
  }
  const uint8_t* data_;
  size_t size_, pos_ = 0;
  uint64_t buffer_ = 0, consumed_ = 0;
  int count_ = 0;
};

// |v| + floor(768 |v|^3 / 255^3), for |v| = 0..255.
const std::array<int32_t, 256>& uncompanded() {
  static const std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> t{};
    for (int64_t m = 0; m < 256; ++m) t[static_cast<size_t>(m)] = static_cast<int32_t>(m + 768 * m * m * m / 16581375);
    return t;
  }();
  return table;
}

}  // namespace

Codeword codeword_at(uint32_t bits) {
  const Tables& t = tables();
  const Codeword& c = t.fast[bits >> (32 - kFastBits)];
  if (c.length != 0) return c;
  for (const Entry& e : t.slow)
    if (bits >> (32 - e.length) == e.code) return {e.length, e.value, e.run};
  return {};
}

void decode_lowpass(const uint8_t* payload, size_t size, const BandShape& band, uint32_t precision, int16_t* out) {
  const uint64_t n = uint64_t{band.width} * band.height;
  if (n * precision > uint64_t{size} * 8)
    throw Vc5Error("the lowpass band of " + band.name + " needs " + std::to_string((n * precision + 7) / 8) +
                   " bytes; its codeblock has " + std::to_string(size));
  BitReader bits(payload, size);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = bits.peek32() >> (32 - precision);
    bits.skip(precision);
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
}

void decode_highpass(const uint8_t* payload, size_t size, const BandShape& band, uint32_t quantization,
                     int16_t* out) {
  const uint64_t n = uint64_t{band.width} * band.height;
  // The dequantized coefficient of every stored value -255..255.
  std::array<int16_t, 511> dequantized{};
  for (int v = -255; v <= 255; ++v) {
    const int64_t d = int64_t{uncompanded()[static_cast<size_t>(v < 0 ? -v : v)]} * quantization;
    dequantized[static_cast<size_t>(v + 255)] =
        static_cast<int16_t>(v < 0 ? std::max<int64_t>(-d, -32768) : std::min<int64_t>(d, 32767));
  }
  const Tables& t = tables();
  BitReader bits(payload, size);
  uint64_t i = 0;
  for (;;) {
    const uint32_t head = bits.peek32();
    if (!(head >> 31) && i < n) {
      // A string of 0 bits is as many single zeros, the commonest code.
      const uint64_t zeros = std::min<uint64_t>(head == 0 ? 32 : static_cast<uint64_t>(__builtin_clz(head)), n - i);
      bits.skip(static_cast<unsigned>(zeros));
      i += zeros;
      if (bits.overran()) break;
      continue;
    }
    Step step = t.steps[head >> (32 - kFastBits)];
    if (step.bits == 0) {  // a long codeword
      const Codeword c = codeword_at(head);
      if (c.length == 0) throw Vc5Error("no VC-5 codeword in " + band.name);
      const bool negative = c.value != 0 && c.run != 0 && ((head >> (31 - c.length)) & 1);
      step = {static_cast<uint8_t>(c.length + (c.value != 0 && c.run != 0 ? 1 : 0)), c.run,
              static_cast<int16_t>(negative ? -int{c.value} : int{c.value})};
    }
    bits.skip(step.bits);
    if (step.run == 0) {  // the band end
      if (i != n)
        throw Vc5Error("the band end of " + band.name + " comes after " + std::to_string(i) + " of " +
                       std::to_string(n) + " coefficients");
      break;
    }
    if (i == n) throw Vc5Error("no band end after the last coefficient of " + band.name);
    if (step.value == 0) {
      if (i + step.run > n) throw Vc5Error("a run in " + band.name + " goes past the end of the band");
      i += step.run;
    } else {
      out[i++] = dequantized[static_cast<size_t>(step.value + 255)];
    }
    if (bits.overran()) break;
  }
  if (bits.overran()) throw Vc5Error("the codes of " + band.name + " run past its codeblock");
}

}  // namespace dng::vc5
