// make_rexx_program BYTES FILE: writes the benchmark program of BYTES bytes to
// FILE, for the whole-process comparisons and the build timings.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "program_text.h"

int main(int argc, char **argv) {
  char *end = nullptr;
  unsigned long long bytes = argc == 3 ? strtoull(argv[1], &end, 10) : 0;
  if (argc != 3 || end == argv[1] || *end != '\0' || bytes < 512) {
    fputs("usage: make_rexx_program BYTES FILE (BYTES at least 512)\n", stderr);
    return 2;
  }
  std::string text = make_rexx_program(static_cast<size_t>(bytes));
  FILE *f = fopen(argv[2], "wb");
  if (f == nullptr) {
    fprintf(stderr, "make_rexx_program: error: cannot write '%s': %s\n", argv[2], strerror(errno));
    return 1;
  }
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "make_rexx_program: error: cannot write '%s': %s\n", argv[2], strerror(errno));
    return 1;
  }
  return 0;
}
