// The disclosure mode: the program's text, and its routines', printed between
// the banners for the right key. Linked only into executables with a key: it
// is what needs libsodium's password hash, most of a small executable's size.
#define BINDLET_DISCLOSURE_DEFINED_HERE
#include "disclosure.h"

#include <sodium.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "banners.h"
#include "bindlet.h"
#include "os.h"
#include "record.h"
#include "routines.h"

const char key_support[] = "key";

static const char banner_first[] = BINDLET_BANNER_FIRST;
static const char banner_last[] = BINDLET_BANNER_LAST;

// The memory that checking a key takes: the hash's own, the "m=" field of the
// digest in KiB, and a margin for its small allocations.
static size_t key_check_memory() {
  const char *field = strstr(key_digest, "$m=");
  unsigned long kib = field != nullptr ? strtoul(field + 3, nullptr, 10) : 0;
  if (kib == 0 || kib > SIZE_MAX / 1024 - 1024) kib = crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024;
  return (kib + 1024) * 1024;
}

enum key_check { key_right, key_wrong, key_no_memory };

// Compares the key with the record's digest in constant time. libsodium
// reports a wrong key and a hash that could not get its memory alike (-1,
// errno EINVAL), so a failed check counts as a wrong key only when the memory
// it needs, and a margin, can be had right after it.
static key_check check_key(const char *key, size_t length) {
  if (sodium_init() < 0) return key_wrong;
  if (crypto_pwhash_str_verify(key_digest, key, length) == 0) return key_right;
  return os_memory_obtainable(key_check_memory()) ? key_wrong : key_no_memory;
}

// The disclosed text is kept until the process ends. Held here, it stays
// reachable to the end, which is what memory checkers look for; volatile,
// because the compiler could drop a store that nothing reads.
static char *volatile disclosed_text;

void disclose_program(const char *argument) {
  const char *key = argument + 6;
  size_t length = strlen(key);
  if (key_length < 0 || length != static_cast<size_t>(key_length)) {
    fprintf(stderr, "Key supplied is not the correct length - must be %d characters\n",
            static_cast<int>(key_length));
    exit(1);
  }
  switch (check_key(key, length)) {
    case key_right:
      break;
    case key_wrong:
      fputs("Key supplied is not the correct key\n", stderr);
      exit(1);
    case key_no_memory:
      fputs("No memory to check the key\n", stderr);
      exit(1);
  }
  int32_t text_length = 0;
  char *text = expand_program(&text_length);
  if (text == nullptr) exit(1);
  disclosed_text = text;
  fputs(banner_first, stdout);
  fwrite(text, 1, static_cast<size_t>(text_length), stdout);
  fputs(banner_last, stdout);
  if (disclose_routines != nullptr && !disclose_routines(stdout, banner_first, banner_last))
    exit(1);
  // A disclosure cut short by a full disk or a closed pipe must not look complete.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("Error writing program text.\n", stderr);
    exit(1);
  }
  exit(0);
}
