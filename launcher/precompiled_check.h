// The check of an image block (precompiled.h), made by bindlet and read
// back by the launcher.
#ifndef BINDLET_LAUNCHER_PRECOMPILED_CHECK_H
#define BINDLET_LAUNCHER_PRECOMPILED_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include "precompiled.h"

// The CRC-32 of a block's first 32 bytes and of the LZ4 block after its
// header (compressed bytes): what bytes 32 to 35 hold.
inline uint32_t precompiled_check(const unsigned char *block, size_t compressed) {
  uLong crc = crc32_z(0, block, 32);
  return static_cast<uint32_t>(crc32_z(crc, block + precompiled_header_size, compressed));
}

// The Adler-32 of a program's text, as bytes 28 to 31 hold it and as the
// zlib stream of the record's text ends with it.
inline uint32_t precompiled_text_check(const char *text, size_t size) {
  return static_cast<uint32_t>(
      adler32_z(adler32_z(0, nullptr, 0), reinterpret_cast<const unsigned char *>(text), size));
}

#endif
