// The source of the tokenizer that a set-up builds with its interpreter and
// that precompiling and the standalone syntax check run (tokenizer.h).
#include "targets/tokenizer.h"

// Reads a whole program into a buffer that doubles when full, hands it to RexxStart as instore[0],
// and either writes the image that comes back in instore[1] to a file or turns the status into an
// exit code. The flag check is 0 or 1 and so also shifts the argv index past "--check". mallopt
// has to run before RexxStart: glibc fills new blocks with the complement of the M_PERTURB byte,
// so 0xFF yields zeros. In check mode status -3 exits as 103, other negatives as 1, positives as
// 99. Everything between the raw string's delimiters, comments included, is part of the emitted
// program.
extern const char tokenizer_source[] = R"source(#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <rexxsaa.h>

int main(int argc, char **argv) {
  int check = argc == 4 && strcmp(argv[1], "--check") == 0;
  if (argc != 3 && !check) return 99;
  FILE *in = fopen(argv[1 + check], "rb");
  if (in == NULL) return 99;
  size_t size = 0, room = 65536;
  char *text = (char *)malloc(room);
  for (size_t n; text != NULL && (n = fread(text + size, 1, room - size, in)) > 0;) {
    size += n;
    if (size == room) text = (char *)realloc(text, room *= 2);
  }
  if (text == NULL || ferror(in)) return 99;
  fclose(in);
  /* What the interpreter says of the program, the syntax check has said. */
  if (!check && (freopen("/dev/null", "w", stdout) == NULL ||
                 freopen("/dev/null", "w", stderr) == NULL))
    return 2;
  /* The gaps that the interpreter leaves in the image come as zeros. */
  mallopt(M_PERTURB, 0xFF);
  char tokenize_only[] = "//T", environment[] = "SYSTEM";
  char *name = check ? argv[3] : (char *)"precompile";
  RXSTRING arg, instore[2], result;
  char result_buffer[256];
  MAKERXSTRING(arg, tokenize_only, 3);
  MAKERXSTRING(instore[0], text, size);
  MAKERXSTRING(instore[1], NULL, 0);
  MAKERXSTRING(result, result_buffer, sizeof result_buffer);
  short return_code = 0;
  long status = RexxStart(1, &arg, name, instore, environment, RXCOMMAND, NULL, &return_code,
                          &result);
  if (check) {
    /* The syntax check's statuses: passed, a syntax error, or the error N
       that says nothing of the program, 100 + N. */
    if (status == 0) return 0;
    if (status == -3 || status == -4 || status == -5 || status == -48 || status == -49)
      return 100 - (int)status;
    return status < 0 ? 1 : 99;
  }
  if (status != 0 || instore[1].strptr == NULL || instore[1].strlength == 0) return 1;
  FILE *out = fopen(argv[2], "wb");
  if (out == NULL) return 3;
  size_t written = fwrite(instore[1].strptr, 1, instore[1].strlength, out);
  return fclose(out) == 0 && written == instore[1].strlength ? 0 : 3;
}
)source";
