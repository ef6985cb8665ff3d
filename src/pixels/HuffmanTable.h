// Lossless-JPEG DC Huffman tables as direct lookups over the next 16 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dng {

// Entry layout: bits 0-4 code length (0: no code starts here), bits 5-9 the
// difference category, bits 10-14 the bits a sample consumes in all (code
// plus the difference bits that follow it).
struct HuffmanEntry {
  static constexpr unsigned length(uint16_t e) { return e & 31u; }
  static constexpr unsigned category(uint16_t e) { return (e >> 5) & 31u; }
  static constexpr unsigned consumed(uint16_t e) { return (e >> 10) & 31u; }
};

class HuffmanTable {
 public:
  static constexpr unsigned kFastBits = 11;

  // counts[l - 1] codes of length l; values in code order. Throws on a table
  // with more than 256 values or codes that do not fit in 16 bits.
  HuffmanTable(const uint8_t counts[16], const uint8_t* values, size_t n);

  // Entry for the next 16 bits of the stream.
  uint16_t lookup16(uint32_t index16) const { return full_[index16]; }
  // Entry for the next kFastBits bits, or 0 when the code is longer.
  uint16_t lookup_fast(uint32_t index) const { return fast_[index]; }

 private:
  std::vector<uint16_t> full_;
  std::array<uint16_t, 1u << kFastBits> fast_{};
};

// The four table slots of one stream. Tables are built once per distinct DHT
// content and shared by every later stream of the same file that repeats it.
class HuffmanTableSet {
 public:
  void reset();
  void define(unsigned id, const uint8_t counts[16], const uint8_t* values, size_t n);
  const HuffmanTable* get(unsigned id) const { return id < 4 ? slots_[id].get() : nullptr; }

 private:
  struct Cached {
    std::vector<uint8_t> key;
    std::shared_ptr<const HuffmanTable> table;
  };
  std::array<std::shared_ptr<const HuffmanTable>, 4> slots_;
  std::vector<Cached> cache_;
};

}  // namespace dng
