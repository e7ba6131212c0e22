// The bytes of a fuzz input, taken from its front one field at a time; once
// they run out, every field reads as zero.
#ifndef BINDLET_FUZZ_FUZZ_INPUT_H
#define BINDLET_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

struct fuzz_input {
  const uint8_t *p;
  size_t left;

  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }

  // The next bytes (at most 4), least significant first.
  uint32_t number(int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= static_cast<uint32_t>(byte()) << (8 * k);
    return v;
  }
};

#endif
