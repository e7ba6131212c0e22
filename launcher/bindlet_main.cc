// The launcher's entry point: hands the disclosure form to the disclosure mode,
// otherwise runs the embedded program through RexxStart with every command-line
// argument as an argument of its own, and exits with the program's return code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define INCL_RXSYSEXIT
#include <rexxsaa.h>

#include "bindlet.h"
#include "getargv0.h"
#include "record.h"

static bool is_disclosure_form(int argc, char **argv) {
  return argc == 2 && strlen(argv[1]) > 6 && memcmp(argv[1], "--key=", 6) == 0;
}

// Calls the interpreter on the program text; returns RexxStart's own status and
// leaves the program's return code in *return_code. Releases what the
// interpreter hands back: a tokenized image and a result too long for the buffer.
static long call_interpreter(long count, RXSTRING *args, const char *name, char *text,
                             int32_t length, short *return_code) {
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], text, static_cast<ULONG>(length));
  MAKERXSTRING(instore[1], nullptr, 0);
  char result_buffer[256];
  RXSTRING result;
  MAKERXSTRING(result, result_buffer, sizeof result_buffer);

  long status = static_cast<long>(RexxStart(count, args, name, instore, command_environment,
                                            RXSUBROUTINE, nullptr, return_code, &result));
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
  if (result.strptr != nullptr && result.strptr != result_buffer) RexxFreeMemory(result.strptr);
  return status;
}

int main(int argc, char **argv) {
  if (is_disclosure_form(argc, argv)) disclose_program(argv[1]);

  long count = argc - 1;
  RXSTRING *args = nullptr;
  if (count > 0) {
    args = static_cast<RXSTRING *>(malloc(static_cast<size_t>(count) * sizeof(RXSTRING)));
    if (args == nullptr) {
      fprintf(stderr, "%s: out of memory\n", argv[0]);
      return 1;
    }
    for (long i = 0; i < count; ++i) MAKERXSTRING(args[i], argv[i + 1], strlen(argv[i + 1]));
  }

  const char *name = Bindlet_GetArgv0(argc > 0 ? argv[0] : nullptr);
  if (name == nullptr) name = ProgramName;

  int status = 0;
  long interpreter_status = 0;
  int32_t length = 0;
  char *text = expand_program(&length);
  if (text == nullptr) {
    status = 1;
  } else {
    // The interpreter crashes on a program without a clause; run from a file,
    // such a program does nothing and ends with 0, and so does this one.
    if (program_has_clause(text, static_cast<size_t>(length))) {
      short return_code = 0;
      interpreter_status = call_interpreter(count, args, name, text, length, &return_code);
      status = return_code;
    }
    free(text);
  }
  free(args);

  if (interpreter_status != 0) {
    fprintf(stderr, "Error from Rexx interpreter: %d\n", static_cast<int>(interpreter_status));
    // The interpreter leaves the return code at 0 when it could not run the program.
    status = 1;
  }
  return status;
}
