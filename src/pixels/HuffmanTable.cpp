/*
 * Builds the lookup tables for lossless-JPEG Huffman codes and shares them between streams. The
 * constructor numbers the codes canonically, fills fast_ for those of up to kFastBits bits and
 * records the ranges decode_long() searches for the rest. HuffmanTableSet::define() either only
 * checks a table or takes it from a small cache keyed by content.
 */
#include "pixels/HuffmanTable.h"

#include <algorithm>

#include "io/Errors.h"

namespace dng {
namespace {

[[noreturn]] void invalid_code() { throw FormatError("Invalid Huffman code in LJPEG stream"); }

int32_t extend(uint32_t v, unsigned s) {
  if (s == 0) return 0;
  return v >= (1u << (s - 1)) ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - ((1 << s) - 1);
}

}  // namespace

void HuffmanTable::check(const uint8_t counts[16], size_t n) {
  if (n > 256) throw FormatError("Invalid Huffman table: more than 256 values");
  uint32_t code = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    code += counts[l - 1];
    // Length l has room for 2^l codes, so three codes of length 1 already throw.
    if (code > (1u << l)) throw FormatError("Invalid Huffman table: codes overflow 16 bits");
    code <<= 1;
  }
}

HuffmanTable::HuffmanTable(const uint8_t counts[16], const uint8_t* values, size_t n) {
  check(counts, n);
  symbols_.assign(values, values + n);
  uint32_t code = 0;
  size_t j = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    const unsigned count = counts[l - 1];
    first_code_[l] = code;
    code_count_[l] = static_cast<uint16_t>(count);
    first_index_[l] = static_cast<uint16_t>(j);
    for (unsigned k = 0; k < count; ++k, ++j, ++code) {
      const unsigned symbol = values[j];
      // A category above 16 names no difference: its code is invalid.
      if (l > kFastBits || symbol > 16) continue;
      const unsigned extra = symbol == 16 ? 0 : symbol;
      // The code moved to the top of the index. Code 01 with symbol 3 starts at 1024, and each
      // difference covers 128 entries: bits 101 fill 1664..1791 with +5.
      const uint32_t first = code << (kFastBits - l);
      if (symbol == 16 || l + extra > kFastBits) {
        std::fill_n(fast_.begin() + first, size_t{1} << (kFastBits - l), (symbol << 9) | l);
        continue;
      }
      // The difference bits follow the code inside the index: each value v
      // of them covers a run of indexes that differ only in later bits.
      const uint32_t run = 1u << (kFastBits - l - extra);
      for (uint32_t v = 0; v < (1u << extra); ++v) {
        const auto diff = static_cast<uint32_t>(extend(v, extra));
        std::fill_n(fast_.begin() + first + v * run, run, (diff << 16) | (symbol << 9) | kComplete | (l + extra));
      }
    }
    code <<= 1;
  }
}

HuffmanSymbol HuffmanTable::decode_long(uint64_t bits) const {
  for (unsigned l = kFastBits + 1; l <= 16; ++l) {
    const auto code = static_cast<uint32_t>(bits >> (64 - l));
    // A code below the first of its length wraps to a large unsigned number, so one comparison
    // tests both ends.
    if (code - first_code_[l] < code_count_[l]) {
      const unsigned symbol = symbols_[first_index_[l] + (code - first_code_[l])];
      if (symbol > 16) invalid_code();
      return {l, symbol};
    }
  }
  invalid_code();
}

void HuffmanTableSet::reset() {
  for (auto& s : slots_) s.reset();
}

void HuffmanTableSet::define(unsigned id, const uint8_t counts[16], const uint8_t* values, size_t n) {
  if (use_ == kCheck) {
    HuffmanTable::check(counts, n);
    return;
  }
  // The counts take a fixed 16 bytes, so equal keys mean equal tables.
  std::vector<uint8_t> key(counts, counts + 16);
  key.insert(key.end(), values, values + n);
  for (const Cached& c : cache_) {
    if (c.key == key) {
      slots_[id] = c.table;
      return;
    }
  }
  auto table = std::make_shared<const HuffmanTable>(counts, values, n);
  // Drops the table built earliest; slots that still hold it keep it alive.
  if (cache_.size() >= 8) cache_.erase(cache_.begin());
  cache_.push_back({std::move(key), table});
  slots_[id] = std::move(table);
}

}  // namespace dng
