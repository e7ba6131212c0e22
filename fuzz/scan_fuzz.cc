// Fuzz target for the build-time scan of REXX text (program_scan.h): any
// bytes as a program, the results checked for what their contracts promise,
// and, on a sample, the scan's idea of where comments and strings end
// against the interpreter's own tokenizer.
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "program_scan.h"
#include "syntax_check.h"

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "scan_fuzz: %s\n", what);
    abort();
  }
}

static int null_fd = -1;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return 0;
}

// The lines of text up to its first NUL, as the scan counts them: a line
// ends at a line feed, a carriage return, or the two together.
static size_t line_count(const std::string &text) {
  size_t n = text.find('\0'), lines = 1;
  if (n == std::string::npos) n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == n || text[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

// What every result must be, whatever the text.
static void check_contracts(const std::string &text) {
  size_t lines = line_count(text);
  check(line_reading_one_argument(text) <= lines, "ARG line past the text");
  std::set<std::string> names;
  for (const routine_call &c : external_calls(text)) {
    check(!c.name.empty(), "a call without a name");
    check(c.line >= 1 && c.line <= lines, "a call's line past the text");
    check(!is_builtin_function(c.name), "a built-in function taken for a routine");
    check(names.insert(c.name).second, "a routine named twice");
    for (char ch : c.name) check(!(ch >= 'a' && ch <= 'z'), "a name not in upper case");
    check(c.written.size() == c.name.size() && strncasecmp(c.written.data(), c.name.data(),
                                                           c.name.size()) == 0,
          "a call written otherwise than its name");
  }
}

// RexxStart's status for the tokenize-only parse of text, which runs
// nothing; the interpreter's message is thrown away and the handlers it sets
// on signals are put back as they were.
static long interpreter_parse(const std::string &text) {
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
  struct sigaction saved[sizeof signals / sizeof signals[0]];
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    sigaction(signals[i], nullptr, &saved[i]);
  fflush(stderr);
  int err = dup(2);
  dup2(null_fd, 2);
  RXSTRING image;
  long status = tokenize_program(text, "scan", &image);
  if (image.strptr != nullptr) RexxFreeMemory(image.strptr);
  dup2(err, 2);
  close(err);
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    sigaction(signals[i], &saved[i], nullptr);
  return status;
}

// A call placed after the text in a clause of its own is seen by the scan
// exactly when the text ends outside any comment and string. The interpreter
// parsing the same program without an error has found every comment and
// string closed, so the scan must see the call. The other way holds less:
// the interpreter ends a string at a line end with its error 6, where the
// scan reads on to the next quote, and a program with that error is refused
// at build time before any scan counts.
static void compare_with_interpreter(std::string text) {
  // The interpreter and the scan both stop at a NUL; the probe must not.
  for (char &c : text) {
    if (c == '\0') c = ' ';
  }
  const char probe[] = "ZZPROBE";
  for (size_t i = 0; i + sizeof probe - 1 <= text.size(); ++i) {
    if (strncasecmp(&text[i], probe, sizeof probe - 1) == 0) return;
  }
  std::string program = text + "\n;call " + probe + "\n";
  if (interpreter_parse(program) != 0) return;
  bool seen = false;
  for (const routine_call &c : external_calls(program)) seen = seen || c.name == probe;
  check(seen, "the interpreter found every comment and string closed, the scan did not");
}

// Input: a program's text. One input in 8 of up to 512 bytes is also parsed
// by the interpreter, chosen by its bytes so that a replay does the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  check_contracts(text);
  calls_rxfuncadd(text);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (size <= 512 && hash % 8 == 0) compare_with_interpreter(text);
  return 0;
}
