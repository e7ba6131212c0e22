// interpreter_probe MODE PROGRAM: one call of RexxStart on a REXX file, timed
// from inside the process, to show where a packed program's time goes.
// MODE "file" lets the interpreter read PROGRAM itself; "memory" hands it the
// text in memory with an empty second RXSTRING, as the launcher does. Prints
// one line: the call's time, its page faults, the tokenized image handed back,
// the time to release that image, and the process's peak memory; then the
// call's three parts, as its initialisation and termination exits see them:
// the parse (up to the first), the run (between them) and what the call does
// after the run (from the second on).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#define INCL_RXSYSEXIT
#include <rexxsaa.h>

#include <string>

static double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// When the interpreter called the initialisation and termination exits.
static double initialised_ms, terminated_ms;

static LONG APIENTRY note_exit(LONG function, LONG, PEXIT) {
  if (function == RXINI && initialised_ms == 0) initialised_ms = now_ms();
  if (function == RXTER && terminated_ms == 0) terminated_ms = now_ms();
  return RXEXIT_NOT_HANDLED;
}

static long minor_faults() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "file") != 0 && strcmp(argv[1], "memory") != 0)) {
    fputs("usage: interpreter_probe file|memory PROGRAM\n", stderr);
    return 2;
  }
  bool in_memory = strcmp(argv[1], "memory") == 0;
  const char *path = argv[2];
  // Only the run from memory holds the text: the file run has no copy of it.
  std::string text;
  if (in_memory) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
      fprintf(stderr, "interpreter_probe: error: cannot read '%s'\n", path);
      return 1;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }

  RXSTRING instore[2];
  MAKERXSTRING(instore[0], &text[0], static_cast<ULONG>(text.size()));
  MAKERXSTRING(instore[1], nullptr, 0);
  char result_buffer[256];
  RXSTRING result;
  MAKERXSTRING(result, result_buffer, sizeof result_buffer);
  short return_code = 0;

  RexxRegisterExitExe("PROBE", note_exit, nullptr);
  RXSYSEXIT exits[] = {{const_cast<char *>("PROBE"), RXINI},
                       {const_cast<char *>("PROBE"), RXTER},
                       {nullptr, RXENDLST}};
  long faults_before = minor_faults();
  double start = now_ms();
  long status = static_cast<long>(RexxStart(0, nullptr, path, in_memory ? instore : nullptr,
                                            "SYSTEM", RXSUBROUTINE, exits, &return_code, &result));
  double end = now_ms(), call_ms = end - start;
  long faults = minor_faults() - faults_before;
  unsigned long image_bytes = instore[1].strptr != nullptr ? instore[1].strlength : 0;
  double release_ms = 0;
  if (instore[1].strptr != nullptr) {
    start = now_ms();
    RexxFreeMemory(instore[1].strptr);
    release_ms = now_ms() - start;
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  fprintf(stderr,
          "%s status %ld call_ms %.3f faults %ld image_bytes %lu release_ms %.3f peak_kib %ld "
          "parse_ms %.3f run_ms %.3f after_run_ms %.3f\n",
          argv[1], status, call_ms, faults, image_bytes, release_ms, usage.ru_maxrss,
          initialised_ms - start, terminated_ms - initialised_ms, end - terminated_ms);
  return status == 0 ? 0 : 1;
}
