/*
 * Turns a ParseError into a sentence for a user, testing the dynamic type of the exception first
 * and its text last. A read past the end becomes a truncation message with its numbers, and an
 * empty tag gains its number and, where listed, its name. A bad byte order mark leads to a look at
 * the first 64 bytes, to say what the content is instead. What matches none of these keeps
 * e.what().
 */
#include "module/FailureText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dng {
namespace {

// Null for a tag not in the list: the caller must test it before building a string, and prints the
// number alone.
const char* tag_name(uint16_t tag) {
  switch (tag) {
    case 254: return "NewSubfileType";
    case 256: return "ImageWidth";
    case 257: return "ImageLength";
    case 258: return "BitsPerSample";
    case 259: return "Compression";
    case 262: return "PhotometricInterpretation";
    case 273: return "StripOffsets";
    case 274: return "Orientation";
    case 277: return "SamplesPerPixel";
    case 278: return "RowsPerStrip";
    case 279: return "StripByteCounts";
    case 322: return "TileWidth";
    case 323: return "TileLength";
    case 324: return "TileOffsets";
    case 325: return "TileByteCounts";
    case 330: return "SubIFDs";
    case 339: return "SampleFormat";
    case 33421: return "CFARepeatPatternDim";
    case 33434: return "ExposureTime";
    case 33437: return "FNumber";
    case 34665: return "ExifIFD";
    case 34853: return "GPSInfo";
    case 34855: return "ISOSpeedRatings";
    case 37386: return "FocalLength";
    case 50711: return "CFALayout";
    case 50713: return "BlackLevelRepeatDim";
    case 50714: return "BlackLevel";
    case 50717: return "WhiteLevel";
    case 50730: return "BaselineExposure";
    case 50778: return "CalibrationIlluminant1";
    case 50779: return "CalibrationIlluminant2";
    default: return nullptr;
  }
}

// The length is passed because a magic may hold zero bytes, where strlen would stop. The size test
// comes first to keep memcmp inside head: "WEBP" at 8 needs 12 bytes.
bool starts_with(const std::vector<uint8_t>& head, const char* magic, size_t n, size_t at = 0) {
  return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

// What the first bytes say the content is, when it is no TIFF.
std::string not_tiff(const ByteSource& source) {
  if (source.size() == 0) return "Empty file (0 bytes): not a DNG";
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source.size(), 64)));
  // A read can give fewer bytes than asked; cutting head to the count returned keeps zero filler
  // out of the tests below.
  head.resize(source.read_some(0, head.data(), head.size()));
  if (starts_with(head, "\xFF\xD8\xFF", 3)) return "A JPEG image, not a DNG";
  if (starts_with(head, "\x89PNG", 4)) return "A PNG image, not a DNG";
  if (starts_with(head, "RIFF", 4) && starts_with(head, "WEBP", 4, 8)) return "A WebP image, not a DNG";
  if (starts_with(head, "\0\0\0\x0CJXL ", 8) || starts_with(head, "\xFF\x0A", 2)) return "A JPEG XL image, not a DNG";
  if (starts_with(head, "ftyp", 4, 4)) return "An ISO media file (HEIF, AVIF, MP4...), not a DNG";
  if (starts_with(head, "IIRO", 4) || starts_with(head, "IIU", 3) || starts_with(head, "FUJIFILM", 8))
    return "A camera raw file of another format, not a DNG";
  // Bytes from 0x80 up pass, so UTF-8 text counts as text, while a zero byte or another control
  // character rules it out. all_of is true for an empty range, hence the test for empty.
  const bool text = !head.empty() && std::all_of(head.begin(), head.end(), [](uint8_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F);
  });
  if (text) return "A text file, not a DNG";
  char bytes[16];
  std::snprintf(bytes, sizeof bytes, "%02X %02X", head[0], head.size() > 1 ? head[1] : 0);
  return std::string("Not a TIFF/DNG file: it starts with bytes ") + bytes + ", not II or MM";
}

}  // namespace

std::string describe_failure(const ParseError& e, const ByteSource& source) {
  if (const auto* r = dynamic_cast<const ReadError*>(&e)) {
    // Summed in 128 bits because offset and length come near 2^64 in a damaged file: 2^64 - 1 plus
    // 2 would wrap to 1 in 64 bits and pass as inside the file.
    const unsigned __int128 end = static_cast<unsigned __int128>(r->offset()) + r->length();
    if (end <= source.size()) return e.what();  // the source failed, not the content
    const std::string needs = end > UINT64_MAX ? "more than 2^64" : std::to_string(static_cast<uint64_t>(end));
    return "The file ends at " + std::to_string(source.size()) + " bytes where its data needs " + needs + " (" +
           std::to_string(r->length()) + " bytes at offset " + std::to_string(r->offset()) +
           "): it is truncated or damaged";
  }
  if (const auto* t = dynamic_cast<const EmptyTagError*>(&e)) {
    const char* name = tag_name(t->tag());
    return std::string(e.what()) + " " + std::to_string(t->tag()) + (name ? std::string(" (") + name + ")" : "") +
           ": its count is 0";
  }
  // Recognised by its exact text, so the parser's wording and this string must change together;
  // otherwise the plain message comes out.
  if (std::strcmp(e.what(), "Invalid TIFF byte order mark") == 0) return not_tiff(source);
  return e.what();
}

}  // namespace dng
