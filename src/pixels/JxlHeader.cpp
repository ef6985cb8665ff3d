/*
 * Strips the container, if there is one, then reads the size fields bit by bit. jxl_declared_size
 * gathers the first codestream bytes out of the boxes into a small buffer, or passes bare data
 * straight on, and codestream_size parses either. The bit reader's failure flag stays set, so the
 * parser runs to its end and checks for truncation once.
 */
#include "pixels/JxlHeader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/Endian.h"

namespace dng {
namespace {

// Bits least significant first, as JPEG XL packs them; reading past the
// end sets failed.
class LsbBits {
 public:
  LsbBits(const uint8_t* data, size_t len) : data_(data), len_(len) {}
  uint32_t get(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) {
      if (pos_ / 8 >= len_) {
        failed = true;
        return 0;
      }
      v |= static_cast<uint32_t>((data_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
    }
    return v;
  }
  // U32(Bits(9) + 1, Bits(13) + 1, Bits(18) + 1, Bits(30) + 1), as sizes are coded.
  uint64_t size() {
    static constexpr unsigned kBits[4] = {9, 13, 18, 30};
    return uint64_t{get(kBits[get(2)])} + 1;
  }
  bool failed = false;

 private:
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
};

std::optional<JxlSize> codestream_size(const uint8_t* p, size_t n) {
  if (n < 2 || p[0] != 0xFF || p[1] != 0x0A) return std::nullopt;
  LsbBits bits(p + 2, n - 2);
  JxlSize s;
  const bool small = bits.get(1);
  // The short form counts in units of 8: a coded 3 gives 32, and 5 bits reach 256.
  s.height = small ? (uint64_t{bits.get(5)} + 1) * 8 : bits.size();
  const uint32_t ratio = bits.get(3);
  if (ratio == 0) {
    s.width = small ? (uint64_t{bits.get(5)} + 1) * 8 : bits.size();
  } else {
    static constexpr uint64_t kNum[8] = {0, 1, 12, 4, 3, 16, 5, 2}, kDen[8] = {0, 1, 10, 3, 2, 9, 4, 1};
    // Ratio 5 is 16/9, so height 1080 gives width 1920. Dividing last keeps precision, and the
    // result rounds down.
    s.width = s.height * kNum[ratio] / kDen[ratio];
  }
  if (bits.failed) return std::nullopt;
  return s;
}

}  // namespace

std::optional<JxlSize> jxl_declared_size(const uint8_t* data, size_t len) {
  static constexpr uint8_t kContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (len < sizeof kContainer || std::memcmp(data, kContainer, sizeof kContainer) != 0)
    return codestream_size(data, len);
  // Boxes: the codestream is in jxlc, or split over jxlp boxes (each after a
  // 4-byte index); the size header is within its first bytes.
  std::vector<uint8_t> start;
  size_t p = 0;
  // 64 bytes are ample: the signature and the longest size header (68 bits) take 11.
  while (p + 8 <= len && start.size() < 64) {
    uint64_t size = load_be32(data + p);
    size_t head = 8;
    if (size == 1) {
      if (p + 16 > len) break;
      size = load_be64(data + p + 8);
      head = 16;
    } else if (size == 0) {
      size = len - p;
    }
    // Keeps p moving forward and within len, and the box's payload inside the data.
    if (size < head || size > len - p) break;
    const bool jxlc = std::memcmp(data + p + 4, "jxlc", 4) == 0, jxlp = std::memcmp(data + p + 4, "jxlp", 4) == 0;
    if (jxlc || jxlp) {
      const size_t skip = head + (jxlp ? 4 : 0);
      if (skip <= size) {
        const size_t take = std::min<size_t>(static_cast<size_t>(size) - skip, 64);
        start.insert(start.end(), data + p + skip, data + p + skip + take);
      }
      // A jxlc box holds the whole codestream, while jxlp pieces go on accumulating.
      if (jxlc) break;
    }
    p += static_cast<size_t>(size);
  }
  return codestream_size(start.data(), start.size());
}

}  // namespace dng
