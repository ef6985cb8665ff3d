/*
 * Puts offset and length in the message and in the error's fields.
 */
#include "io/Errors.h"

namespace dng {

void throw_read_failed(uint64_t offset, uint64_t len) {
  throw ReadError("Read failed at offset " + std::to_string(offset) + " len " + std::to_string(len), offset, len);
}

}  // namespace dng
