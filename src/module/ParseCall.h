// One parse as both modules run it: the interpreter lock released while the
// bytes are read and decoded, the samples decoded straight into NumPy.
#pragma once

#include <string>

#include "dng/ParseDng.h"
#include "module/RawArray.h"

namespace dng {

// Other Python threads run meanwhile; the lock is taken back only to create
// the array.
DngImage parse_file_without_gil(const std::string& path, NumpySamples& samples, ParseOptions options);
DngImage parse_source_without_gil(const ByteSource& source, NumpySamples& samples, ParseOptions options);

}  // namespace dng
