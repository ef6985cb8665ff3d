// Compression codes by name, and the refusal of a code no decoder takes.
#pragma once

#include <cstdint>
#include <string>

#include "dng/ParseOptions.h"

namespace dng {

// "52546 (JPEG XL)", say, for messages; the bare number for codes without a name.
std::string compression_name(uint32_t compression);

// The refusal of a compression that neither the core nor options.external
// decodes, in the words of the reader the options describe.
[[noreturn]] void throw_unsupported_compression(uint32_t compression, const ParseOptions& options);

}  // namespace dng
