// End to end: a packed program that gets SIGHUP, SIGTERM or SIGINT halts as
// the interpreter's command halts on the same file, in both call types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

extern char **environ;

namespace {

// Each program sends itself the signal its argument names (HUP, TERM, INT).
struct signal_program {
  const char *name;
  const char *text;
};

const signal_program trapped[] = {
    // The handler returns, the program goes on, and a second signal is
    // caught again: the handler stays installed for the signal it caught.
    {"call_on",
     "call on halt name caught\n"
     "parse arg sig\n"
     "say 'before'\n"
     "'kill -'sig getpid()\n"
     "say 'after'\n"
     "'kill -'sig getpid()\n"
     "do i = 1 to 3; nop; end\n"
     "exit 0\n"
     "caught:\n"
     "  say 'halt' condition('C') condition('D') condition('I') 'line' sigl\n"
     "  call on halt name caught\n"
     "  return\n"},
    {"signal_on",
     "signal on halt\n"
     "parse arg sig\n"
     "'kill -'sig getpid()\n"
     "say 'not reached'\n"
     "nop\n"
     "exit 0\n"
     "halt:\n"
     "  say condition('C') condition('D') 'line' sigl\n"
     "  exit 3\n"},
    // An external routine, found on REGINA_MACROS or bundled, runs with the
    // exits of its caller.
    {"external",
     "call on halt name caught\n"
     "parse arg sig\n"
     "say 'main' 'hupsub'(sig 1)\n"
     "'kill -'sig getpid()\n"
     "say 'after'\n"
     "nop\n"
     "exit 0\n"
     "caught:\n"
     "  say 'main halt' condition('D') 'line' sigl\n"
     "  say 'main' 'hupsub'(sig 2)\n"
     "  exit 5\n"},
};

const char external_routine[] =
    "parse arg sig n\n"
    "call on halt name inner\n"
    "'kill -'sig getpid()\n"
    "nop\n"
    "return 'no halt' n\n"
    "inner:\n"
    "  return 'halt' n condition('D') 'line' sigl\n";

const char untrapped[] =
    "parse arg sig\n"
    "say 'before'\n"
    "'kill -'sig getpid()\n"
    "say 'after'\n"
    "exit 0\n";

// The program packed in both call types, its source beside them, the
// external routine in the folder that REGINA_MACROS names, and the program
// packed with the routine bundled.
struct packed_program {
  temp_dir dir;
  std::string source, routine, as_command, as_subroutine, with_routine;
  process_options options;
  explicit packed_program(const std::string &text)
      : source(dir / "program.rexx"),
        routine(dir / "hupsub.rexx"),
        as_command(dir / "command"),
        as_subroutine(dir / "subroutine"),
        with_routine(dir / "bundled") {
    write_file(source, text);
    write_file(routine, external_routine);
    // bindlet warns of a call that no file of the executable answers.
    for (const char *call_type : {"command", "subroutine"}) {
      process_result r = run_process(
          {bindlet, "build", source, "-o", dir / call_type, "--no-key", "--call-type", call_type});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    process_result r =
        run_process({bindlet, "build", source, routine, "-o", with_routine, "--no-key"});
    EXPECT_EQ(r.status, 0) << r.err;
    options.env = {"REGINA_MACROS=" + dir.path};
  }
};

// The signals that the interpreter turns into HALT.
const char *const halting_signals[] = {"HUP", "TERM", "INT"};

TEST(Halt, TrappedSignalsHaltAsTheInterpretersCommandHalts) {
  for (const signal_program &program : trapped) {
    packed_program p(program.text);
    for (const char *sig : halting_signals) {
      const std::string what = std::string(program.name) + ", SIG" + sig;
      process_result regina = run_process({"regina", p.source, sig}, p.options);
      process_result regina_a = run_process({"regina", "-a", p.source, sig}, p.options);
      ASSERT_EQ(regina.signal, 0) << what;
      ASSERT_NE(regina.out.find(std::string("SIG") + sig), std::string::npos)
          << what << ": " << regina.out;
      // The bundled routine runs with REGINA_MACROS unset, from memory.
      const struct {
        std::string exe;
        const process_result &reference;
        process_options options;
      } runs[] = {{p.as_command, regina, p.options},
                  {p.as_subroutine, regina_a, p.options},
                  {p.with_routine, regina_a, process_options()}};
      for (const auto &run : runs) {
        process_result packed = run_process({run.exe, sig}, run.options);
        EXPECT_EQ(packed.signal, 0) << what;
        EXPECT_EQ(packed.out, run.reference.out) << run.exe << ", " << what;
        EXPECT_EQ(packed.err, run.reference.err) << run.exe << ", " << what;
        EXPECT_EQ(packed.status, run.reference.status) << run.exe << ", " << what;
      }
    }
  }
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(Halt, UntrappedSignalEndsTheProgramWithTheInterpretersError4) {
  packed_program p(untrapped);
  for (const char *sig : halting_signals) {
    const std::string what = std::string("SIG") + sig;
    process_result regina = run_process({"regina", p.source, sig});
    process_result regina_a = run_process({"regina", "-a", p.source, sig});
    ASSERT_NE(regina.err.find("Error 4 running"), std::string::npos) << what << ": " << regina.err;
    const std::pair<std::string, const process_result *> runs[] = {{p.as_command, &regina},
                                                                   {p.as_subroutine, &regina_a}};
    for (const auto &run : runs) {
      const std::string &exe = run.first;
      process_result packed = run_process({exe, sig});
      EXPECT_EQ(packed.signal, 0) << what;
      EXPECT_EQ(packed.out, run.second->out) << exe << ", " << what;
      // The message names the executable, and the launcher reports the error.
      EXPECT_EQ(packed.err,
                replaced(run.second->err, p.source, exe) + "Error from Rexx interpreter: -4\n")
          << exe << ", " << what;
      // The interpreter's command exits with 256 - 4.
      EXPECT_EQ(packed.status, run.second->status) << exe << ", " << what;
      EXPECT_EQ(packed.status, 252) << exe << ", " << what;
    }
  }
}

// Whether process pid has a handler for SIGHUP, as its status in /proc says.
bool catches_hangup(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigCgt:\t");
  if (at == std::string::npos) return false;
  unsigned long long caught = std::stoull(status.substr(at + 8), nullptr, 16);
  return (caught & (1ull << (SIGHUP - 1))) != 0;
}

// Starts command (a path and its arguments) with its output in dir, waits
// until it catches SIGHUP (the interpreter has started), waits 50 ms more and
// sends it sig.
process_result signal_while_starting(const temp_dir &dir, const std::vector<std::string> &command,
                                     int sig) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char *> argv;
  for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  process_result r;
  EXPECT_EQ(posix_spawnp(&pid, command[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const struct timespec millisecond = {0, 1000000};
  for (int i = 0; i < 10000 && !catches_hangup(pid); ++i) nanosleep(&millisecond, nullptr);
  const struct timespec fifty_milliseconds = {0, 50000000};
  nanosleep(&fifty_milliseconds, nullptr);
  kill(pid, sig);
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = read_file(dir / "out");
  r.err = read_file(dir / "err");
  return r;
}

// text with the number of the line in an error message ("..., line 52939:")
// as N: where the signal lands in the reading differs from run to run.
std::string without_line_number(const std::string &text) {
  const std::string mark = ", line ";
  size_t at = text.find(mark);
  if (at == std::string::npos) return text;
  size_t digits = at + mark.size(), end = digits;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits) return text;
  return text.substr(0, digits) + "N" + text.substr(end);
}

// A program that the interpreter takes a good half second to read: the
// signal lands while it reads, before the first clause, and stops the
// reading as it stops the interpreter's command reading the same file.
TEST(Halt, HangupWhileTheInterpreterReadsTheProgramIsHandledAsSigterm) {
  std::string program = "exit 0\n";
  for (int i = 0; i < 400000; ++i) program += "x = " + std::to_string(i) + " + 1\n";
  temp_dir dir;
  std::string exe = pack_program(bindlet, dir, program, "large");
  std::string source = exe + ".rexx";
  process_result by_interpreter = signal_while_starting(dir, {"regina", source}, SIGTERM);
  process_result terminated = signal_while_starting(dir, {exe}, SIGTERM);
  process_result hung_up = signal_while_starting(dir, {exe}, SIGHUP);
  // The interpreter's message for its file, with the executable's path.
  std::string message = without_line_number(by_interpreter.err);
  size_t name = message.find(source);
  ASSERT_NE(name, std::string::npos) << message;
  message.replace(name, source.size(), exe);
  ASSERT_EQ(message, "Error 4 running \"" + exe + "\", line N: Program interrupted\n");
  ASSERT_EQ(by_interpreter.status, 252);
  for (const process_result *r : {&terminated, &hung_up}) {
    EXPECT_EQ(r->signal, 0);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(without_line_number(r->err), message + "Error from Rexx interpreter: -4\n");
    EXPECT_EQ(r->status, by_interpreter.status);
  }
}

}  // namespace
