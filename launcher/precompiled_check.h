// The check of an image block (precompiled.h), made by bindlet and read
// back by the launcher.
#ifndef BINDLET_PRECOMPILED_CHECK_H
#define BINDLET_PRECOMPILED_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include "precompiled.h"

// The CRC-32 of a block's first 28 bytes and of the LZ4 block after its
// header (compressed bytes): what bytes 28 to 31 hold.
inline uint32_t precompiled_check(const unsigned char *block, size_t compressed) {
  uLong crc = crc32_z(0, block, 28);
  return static_cast<uint32_t>(crc32_z(crc, block + precompiled_header_size, compressed));
}

#endif
