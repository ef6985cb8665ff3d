/*
 * Walks the stream as 4-byte segments of tag and value and records where each codeblock's payload
 * lies, without reading the payload. Segments set a running channel, subband, quantization and
 * precision, which a codeblock takes as they stand when it is met, so those segments must come
 * before it. Size, prescale and completeness are checked after the walk, once all segments have
 * been seen. The first failed check throws, so a returned layout has all its blocks.
 */
#include "vc5/Vc5Stream.h"

#include <string>

#include "vc5/Vc5Error.h"

namespace dng::vc5 {
namespace {

std::string where(int channel, int subband) {
  return "channel " + std::to_string(channel) + " subband " + std::to_string(subband);
}

// The message is built before the call even when ok holds, so its expression must be valid in both
// cases.
void require(bool ok, const std::string& what) {
  if (!ok) throw Vc5Error(what);
}

}  // namespace

StreamLayout read_stream_layout(const uint8_t* data, size_t size) {
  require(size >= 4 && data[0] == 'V' && data[1] == 'C' && data[2] == '-' && data[3] == '5',
          "the tile does not start with the VC-5 marker");
  StreamLayout out;
  int channel = 0, subband = 0;
  uint32_t quantization = 0, precision = 16;
  bool have_width = false, have_height = false;
  // One to three bytes left over at the end are ignored.
  for (size_t pos = 4; pos + 4 <= size;) {
    const auto tag = static_cast<int16_t>(data[pos] << 8 | data[pos + 1]);
    const uint32_t value = uint32_t{data[pos + 2]} << 8 | data[pos + 3];
    pos += 4;
    const bool optional = tag < 0;
    // A negative tag marks an optional segment and its magnitude is the tag proper: 0xFFF4 is -12,
    // so an optional 12. Widening first lets -32768 be negated.
    const uint32_t t = static_cast<uint32_t>(optional ? -int32_t{tag} : int32_t{tag});
    // Tested before the two branches below, since a codeblock tag has both of the bits they look
    // for.
    if ((t & 0x6000) == 0x6000) {  // a codeblock: the data of (channel, subband)
      // The tag's low byte extends the value to a 24-bit count of 4-byte words: tag 0x6001 with
      // value 2 is 4 * 65538 = 262152 bytes.
      const uint64_t bytes = 4 * (uint64_t{t & 0xFF} << 16 | value);
      // Channel becomes 4 after the last subband of channel 3, so it is checked before it indexes
      // blocks.
      require(channel < kChannels, "a codeblock for channel " + std::to_string(channel) + " of a 4-channel image");
      require(bytes <= size - pos, "the codeblock of " + where(channel, subband) + " runs past the end of the tile");
      Codeblock& b = out.blocks[static_cast<size_t>(channel)][static_cast<size_t>(subband)];
      require(!b.present, where(channel, subband) + " is delivered twice");
      b = {pos, static_cast<size_t>(bytes), quantization, precision, true};
      pos += static_cast<size_t>(bytes);
      // Moves on to the next subband, so codeblocks in order need no channel or subband segments
      // between them.
      if (++subband == kSubbands) subband = 0, ++channel;
    } else if (t & 0x2000) {
      // a section header: its segments follow and are read as any others
    } else if (t & 0x4000) {  // a small chunk: skipped
      require(4 * uint64_t{value} <= size - pos, "a chunk runs past the end of the tile");
      pos += 4 * size_t{value};
    } else {
      switch (t) {
        case 12: require(value == 4, "ChannelCount " + std::to_string(value) + "; only 4 is decoded"); break;
        case 20: out.width = value, have_width = true; break;
        case 21: out.height = value, have_height = true; break;
        case 84: require(value == 4, "ImageFormat " + std::to_string(value) + "; only 4 (RAW) is decoded"); break;
        case 106: case 107: require(value == 2, "a CFA pattern of " + std::to_string(value) + "; only 2x2"); break;
        case 108: require(value == 1, "ComponentsPerSample " + std::to_string(value) + "; only 1"); break;
        case 102: require(value == 12, "MaxBitsPerComponent " + std::to_string(value) + "; only 12"); break;
        case 109: out.prescale = value; break;
        case 62:
          require(value < kChannels, "ChannelNumber " + std::to_string(value));
          channel = static_cast<int>(value);
          break;
        case 48:
          require(value < kSubbands, "SubbandNumber " + std::to_string(value));
          subband = static_cast<int>(value);
          break;
        case 53:
          require(value < 32768, "Quantization " + std::to_string(value) + " for " + where(channel, subband));
          quantization = value;
          break;
        case 35:
          require(value >= 8 && value <= 16, "LowpassPrecision " + std::to_string(value) + "; 8 to 16 bits");
          precision = value;
          break;
        case 101: break;  // the source's bits: not needed to decode
        case 14: require(value == kSubbands, "SubbandCount " + std::to_string(value)); break;
        // Unknown optional tags are passed over; an unknown required one ends the decoding.
        default: require(optional, "unknown required tag " + std::to_string(t));
      }
    }
  }
  require(have_width && have_height, "the stream gives no image size");
  require(out.width % 2 == 0 && out.height % 2 == 0 && out.width >= 34 && out.height >= 34,
          "a " + std::to_string(out.width) + "x" + std::to_string(out.height) +
              " image; VC-5 RAW images are even and at least 34x34");
  for (int level = 0; level < 3; ++level) {
    const uint32_t p = out.prescale_of(level);
    // inverse_level treats whatever is not 2 as 0, so 1 and 3 have to be refused here. A prescale
    // of 0x2800 gives 0, 2, 2 for levels 0, 1, 2.
    require(p == 0 || p == 2, "PrescaleShift field " + std::to_string(p) + " of level " + std::to_string(level));
  }
  for (int c = 0; c < kChannels; ++c)
    for (int s = 0; s < kSubbands; ++s)
      require(out.blocks[static_cast<size_t>(c)][static_cast<size_t>(s)].present, where(c, s) + " is missing");
  return out;
}

}  // namespace dng::vc5
