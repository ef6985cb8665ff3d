// Tag numbers and code values the parser understands.
#pragma once

#include <cstdint>

namespace dng::tags {

// Absent or zero counts as full resolution in classify; any other value makes the directory a
// reduced candidate, taken only when the SubIFDs list no full-resolution one.
constexpr uint16_t kNewSubfileType = 254;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
// Decides whether a directory can be the raw image at all: classify turns down one that lacks this
// tag or holds a value other than the two photometric codes at the end of this list.
constexpr uint16_t kPhotometricInterpretation = 262;
constexpr uint16_t kMake = 271;
constexpr uint16_t kModel = 272;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kSampleFormat = 339;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
// Holds file offsets of further directories, not image data; read_sub_ifds reads each distinct
// offset once.
constexpr uint16_t kSubIfds = 330;
constexpr uint16_t kXmp = 700;
constexpr uint16_t kCfaRepeatPatternDim = 33421;
constexpr uint16_t kCfaPattern = 33422;
constexpr uint16_t kExposureTime = 33434;
constexpr uint16_t kFNumber = 33437;
constexpr uint16_t kExifIfdPointer = 34665;
// Leads to a directory with its own numbering, so the small kGps numbers below apply there and not
// in an image directory.
constexpr uint16_t kGpsIfdPointer = 34853;
constexpr uint16_t kIsoSpeedRatings = 34855;
constexpr uint16_t kDateTimeOriginal = 36867;
constexpr uint16_t kOffsetTimeOriginal = 36881;
constexpr uint16_t kFocalLength = 37386;
// select_raw_ifd looks for this only after its search has failed, to choose between the error for
// some other TIFF and the one for a DNG without a usable raw image.
constexpr uint16_t kDngVersion = 50706;
constexpr uint16_t kUniqueCameraModel = 50708;
constexpr uint16_t kCfaLayout = 50711;
constexpr uint16_t kLinearizationTable = 50712;
constexpr uint16_t kBlackLevelRepeatDim = 50713;
constexpr uint16_t kBlackLevel = 50714;
constexpr uint16_t kBlackLevelDeltaH = 50715;
constexpr uint16_t kBlackLevelDeltaV = 50716;
constexpr uint16_t kWhiteLevel = 50717;
constexpr uint16_t kDefaultCropOrigin = 50719;
constexpr uint16_t kDefaultCropSize = 50720;
constexpr uint16_t kColorMatrix1 = 50721;
constexpr uint16_t kColorMatrix2 = 50722;
constexpr uint16_t kAsShotNeutral = 50728;
constexpr uint16_t kBaselineExposure = 50730;
constexpr uint16_t kCameraSerialNumber = 50735;
constexpr uint16_t kCalibrationIlluminant1 = 50778;
constexpr uint16_t kCalibrationIlluminant2 = 50779;
constexpr uint16_t kActiveArea = 50829;
constexpr uint16_t kMaskedAreas = 50830;
constexpr uint16_t kForwardMatrix1 = 50964;
constexpr uint16_t kForwardMatrix2 = 50965;
constexpr uint16_t kRowInterleaveFactor = 50975;
constexpr uint16_t kOpcodeList1 = 51008;
constexpr uint16_t kOpcodeList2 = 51009;
constexpr uint16_t kNoiseProfile = 51041;
constexpr uint16_t kOpcodeList3 = 51022;
constexpr uint16_t kColumnInterleaveFactor = 52547;

// GPS directory.
constexpr uint16_t kGpsLatitudeRef = 1;
constexpr uint16_t kGpsLatitude = 2;
constexpr uint16_t kGpsLongitudeRef = 3;
constexpr uint16_t kGpsLongitude = 4;
constexpr uint16_t kGpsAltitudeRef = 5;
constexpr uint16_t kGpsAltitude = 6;
constexpr uint16_t kGpsTimeStamp = 7;
constexpr uint16_t kGpsDateStamp = 29;

// Values stored under kPhotometricInterpretation, not tag numbers: they are compared with what
// read_u16 returns and are not for find_entry.
constexpr uint16_t kPhotometricCfa = 32803;
constexpr uint16_t kPhotometricLinearRaw = 34892;

}  // namespace dng::tags
