// End to end: a packed program that gets SIGHUP, SIGTERM or SIGINT halts as
// the interpreter's command halts on the same file, in both call types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

const std::string bindlet = BINDLET_COMMAND;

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
    // An external routine that the interpreter finds on REGINA_MACROS runs with
    // the exits of its caller.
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

// The program packed in both call types, its source beside them, and the
// external routine in the folder that REGINA_MACROS names.
struct packed_program {
  temp_dir dir;
  std::string source, as_command, as_subroutine;
  process_options options;
  explicit packed_program(const std::string &text)
      : source(dir / "program.rexx"),
        as_command(dir / "command"),
        as_subroutine(dir / "subroutine") {
    write_file(source, text);
    // bindlet warns of a call that no file of the executable answers.
    for (const char *call_type : {"command", "subroutine"}) {
      process_result r = run_process(
          {bindlet, "build", source, "-o", dir / call_type, "--no-key", "--call-type", call_type});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    write_file(dir / "hupsub.rexx", external_routine);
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
      const struct {
        std::string exe;
        const process_result &reference;
      } runs[] = {{p.as_command, regina}, {p.as_subroutine, regina_a}};
      for (const auto &run : runs) {
        process_result packed = run_process({run.exe, sig}, p.options);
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
    ASSERT_NE(regina.err.find("Error 4 running"), std::string::npos) << what << ": " << regina.err;
    for (const std::string &exe : {p.as_command, p.as_subroutine}) {
      process_result packed = run_process({exe, sig});
      EXPECT_EQ(packed.signal, 0) << what;
      EXPECT_EQ(packed.out, regina.out) << exe << ", " << what;
      // The message names the executable, and the launcher reports the error.
      EXPECT_EQ(packed.err,
                replaced(regina.err, p.source, exe) + "Error from Rexx interpreter: -4\n")
          << exe << ", " << what;
      EXPECT_EQ(packed.status, 1) << exe << ", " << what;
    }
  }
}

}  // namespace
