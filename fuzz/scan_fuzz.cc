// Fuzz target for the build-time scan of REXX text (program_scan.h): any
// bytes as a program, the results checked for what their contracts promise,
// and, on a sample, the scan's idea of where comments and strings end
// against the interpreter's own tokenizer.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "packing/program_scan.h"
#include "packing/syntax_check.h"

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "scan_fuzz: %s\n", what);
    abort();
  }
}

// The interpreter parses in a child process of its own, started once, that
// reads programs from one pipe and answers RexxStart's status on another:
// what it keeps between calls, and the handlers it sets on signals, stay
// out of the fuzzer's process, whose leak checks it would otherwise set off
// after every call.
static int to_parser = -1, from_parser = -1;

static bool read_all(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

[[noreturn]] static void serve_parses(int in, int out) {
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  uint32_t length;
  while (read_all(in, &length, sizeof length)) {
    std::string text(length, '\0');
    if (!read_all(in, &text[0], length)) break;
    RXSTRING image;
    long status = tokenize_program(text, "scan", &image);
    if (image.strptr != nullptr) RexxFreeMemory(image.strptr);
    if (!write_all(out, &status, sizeof status)) break;
  }
  _exit(0);
}

// The interpreter keeps some memory of every program it has parsed, a few
// kilobytes each, which over a long run grew one child past 5 GB: a child
// parses this many programs, then a fresh one takes over.
static const unsigned parses_per_parser = 20000;
static unsigned parses_left = 0;
static pid_t parser_pid = -1;

// Ends the running parser, if any, and starts a fresh one.
static void start_parser() {
  if (parser_pid > 0) {
    close(to_parser);
    close(from_parser);
    waitpid(parser_pid, nullptr, 0);
  }
  int request[2], answer[2];
  check(pipe2(request, O_CLOEXEC) == 0 && pipe2(answer, O_CLOEXEC) == 0, "no pipes");
  pid_t pid = fork();
  check(pid >= 0, "no process for the interpreter");
  if (pid == 0) {
    close(request[1]);
    close(answer[0]);
    serve_parses(request[0], answer[1]);
  }
  close(request[0]);
  close(answer[1]);
  to_parser = request[1];
  from_parser = answer[0];
  parser_pid = pid;
  parses_left = parses_per_parser;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  start_parser();
  // A parser that has ended must not end the fuzzer by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

static long interpreter_parse(const std::string &text);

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
    check(c.written.size() == c.name.size() &&
              strncasecmp(c.written.data(), c.name.data(), c.name.size()) == 0,
          "a call written otherwise than its name");
  }
}

// RexxStart's status for the tokenize-only parse of text, which runs nothing.
static long interpreter_parse(const std::string &text) {
  if (parses_left == 0) start_parser();
  --parses_left;
  uint32_t length = static_cast<uint32_t>(text.size());
  long status = 0;
  check(write_all(to_parser, &length, sizeof length) && write_all(to_parser, text.data(), length) &&
            read_all(from_parser, &status, sizeof status),
        "the interpreter ended while it parsed a program");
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
  // The comparison holds only while the parser tells a sound program from
  // an unsound one.
  static bool parser_checked = false;
  if (!parser_checked) {
    check(interpreter_parse("say 1\n") == 0 && interpreter_parse("say 'open\n") == -6,
          "the interpreter's parse does not answer as it should");
    parser_checked = true;
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  check_contracts(text);
  calls_rxfuncadd(text);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (size <= 512 && hash % 8 == 0) compare_with_interpreter(text);
  return 0;
}
