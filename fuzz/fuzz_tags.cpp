// Every directory of a file walked and every tag's values read, as
// DngFile.tags reads them: bounded by the file, whatever the offsets say.
#include <cstdint>

#include "io/Errors.h"
#include "io/MemorySource.h"
#include "tiff/DirectoryValues.h"
#include "tiff/DirectoryWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const dng::MemorySource source(data, size);
  dng::TiffReader reader(source);
  try {
    const auto dirs = dng::walk_directories(reader, reader.read_tiff_header());
    uint64_t left = dng::tag_bytes_budget(reader, dirs);
    uint64_t sum = 0;
    for (const auto& d : dirs)
      for (const auto& t : dng::directory_tag_bytes(reader, d, left))
        for (uint8_t b : t.bytes) sum += b;
    (void)sum;
  } catch (const dng::ParseError&) {
  }
  return 0;
}
