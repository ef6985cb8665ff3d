// Messages a user can act on, for the wide reader: what a file that is no
// TIFF looks like, where a truncated file ends, which tag is empty. The
// parser's own messages stay as they are for the fixed-contract module.
#pragma once

#include <string>

#include "io/ByteSource.h"
#include "io/Errors.h"

namespace dng {

// The failure of a parse of `source`, said for a user; e.what() when there
// is nothing to add.
std::string describe_failure(const ParseError& e, const ByteSource& source);

}  // namespace dng
