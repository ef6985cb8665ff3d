// Lossless-JPEG DC Huffman tables.
//
// Decoding looks the next kFastBits bits up in one table. For the common
// short codes the entry holds the whole difference (code and the bits that
// follow it), so a sample costs one lookup; longer codes fall back to a
// canonical search over lengths kFastBits+1..16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dng {

struct HuffmanSymbol {
  unsigned length;    // code length in bits, 1..16
  unsigned category;  // difference category SSSS, 0..16
};

class HuffmanTable {
 public:
  static constexpr unsigned kFastBits = 12;

  // Entry layout: bits 9-13 the category. Bit 8 set: bits 0-7 are all the
  // bits the sample takes (code and difference) and bits 16-31 the signed
  // difference. Bit 8 clear: bits 0-7 are the code length. 0 means no code
  // of up to kFastBits bits starts here.
  static constexpr uint32_t kComplete = 1u << 8;

  // counts[l - 1] codes of length l; values in code order. Throws on a table
  // with more than 256 values or codes that do not fit in 16 bits.
  HuffmanTable(const uint8_t counts[16], const uint8_t* values, size_t n);
  // The same checks without building anything.
  static void check(const uint8_t counts[16], size_t n);

  uint32_t fast_entry(uint64_t bits) const { return fast_[bits >> (64 - kFastBits)]; }

  // The code at the top of bits (MSB-aligned); throws when none starts there.
  HuffmanSymbol decode(uint64_t bits) const {
    const uint32_t e = fast_entry(bits);
    if (e == 0) return decode_long(bits);
    const unsigned category = (e >> 9) & 31u;
    const unsigned taken = e & 0xFFu;
    return {(e & kComplete) ? taken - category : taken, category};
  }

 private:
  HuffmanSymbol decode_long(uint64_t bits) const;

  std::array<uint32_t, 1u << kFastBits> fast_{};
  // Canonical decoding of long codes: the first code of each length, how
  // many codes it has, and where its symbols start.
  std::array<uint32_t, 17> first_code_{};
  std::array<uint16_t, 17> code_count_{};
  std::array<uint16_t, 17> first_index_{};
  std::vector<uint8_t> symbols_;
};

// The four table slots of one stream. Tables are built once per distinct DHT
// content and shared by every later stream of the same file that repeats it.
class HuffmanTableSet {
 public:
  // kCheck only validates each table, for readers that want a stream's
  // frame and its errors but will not decode it; its slots stay empty.
  enum Use { kDecode, kCheck };
  explicit HuffmanTableSet(Use use = kDecode) : use_(use) {}

  void reset();
  void define(unsigned id, const uint8_t counts[16], const uint8_t* values, size_t n);
  // What the slots hold now, kept alive for a scan that outlives the next
  // stream's tables.
  using Slots = std::array<std::shared_ptr<const HuffmanTable>, 4>;
  const Slots& slots() const { return slots_; }

 private:
  struct Cached {
    std::vector<uint8_t> key;
    std::shared_ptr<const HuffmanTable> table;
  };
  Use use_;
  Slots slots_;
  std::vector<Cached> cache_;
};

}  // namespace dng
