// The check of an image block (precompiled.h), made by bindlet and read
// back by the launcher.
#ifndef BINDLET_PRECOMPILED_CHECK_H
#define BINDLET_PRECOMPILED_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include "precompiled.h"

// The CRC-32 of a block's first 24 bytes and of the compressed image after
// its header (compressed bytes): what bytes 24 to 27 hold.
inline uint32_t precompiled_check(const unsigned char *block, size_t compressed) {
  uLong crc = crc32_z(0, block, 24);
  return static_cast<uint32_t>(crc32_z(crc, block + precompiled_header_size, compressed));
}

#endif
