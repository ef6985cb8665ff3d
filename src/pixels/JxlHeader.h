// The image size a JPEG XL stream declares, read from its SizeHeader
// before any decoding: a bare codestream (FF 0A) or the ISOBMFF container
// with a jxlc box or jxlp boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dng {

struct JxlSize {
  uint64_t width = 0, height = 0;
};

// The declared size, or nothing when the bytes are not a JPEG XL stream
// whose size header can be read (the decoder then says what is wrong).
std::optional<JxlSize> jxl_declared_size(const uint8_t* data, size_t len);

}  // namespace dng
