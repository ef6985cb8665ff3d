#include "pixels/HuffmanTable.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dng {

HuffmanTable::HuffmanTable(const uint8_t counts[16], const uint8_t* values, size_t n)
    : full_(65536, 0) {
  if (n > 256) throw std::runtime_error("Invalid Huffman table: more than 256 values");
  uint32_t code = 0;
  size_t j = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    const unsigned count = counts[l - 1];
    if (code + count > (1u << l))
      throw std::runtime_error("Invalid Huffman table: codes overflow 16 bits");
    for (unsigned k = 0; k < count && j < n; ++k, ++j, ++code) {
      const unsigned symbol = values[j];
      // A category above 16 names no difference: treat its code as invalid.
      if (symbol > 16) continue;
      const unsigned extra = symbol == 16 ? 0 : symbol;
      const auto entry = static_cast<uint16_t>(l | (symbol << 5) | ((l + extra) << 10));
      const uint32_t first = code << (16 - l);
      std::fill_n(full_.begin() + first, size_t{1} << (16 - l), entry);
    }
    code <<= 1;
  }
  for (uint32_t i = 0; i < fast_.size(); ++i) {
    const uint16_t e = full_[i << (16 - kFastBits)];
    fast_[i] = HuffmanEntry::length(e) <= kFastBits ? e : 0;
  }
}

void HuffmanTableSet::reset() {
  for (auto& s : slots_) s.reset();
}

void HuffmanTableSet::define(unsigned id, const uint8_t counts[16], const uint8_t* values, size_t n) {
  std::vector<uint8_t> key(counts, counts + 16);
  key.insert(key.end(), values, values + n);
  for (const Cached& c : cache_) {
    if (c.key == key) {
      slots_[id] = c.table;
      return;
    }
  }
  auto table = std::make_shared<const HuffmanTable>(counts, values, n);
  if (cache_.size() >= 8) cache_.erase(cache_.begin());
  cache_.push_back({std::move(key), table});
  slots_[id] = std::move(table);
}

}  // namespace dng
