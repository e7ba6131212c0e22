// End to end: how a packed program receives its command line with each
// --call-type, compared with the interpreter running the same file: `regina
// FILE ARGS` for command, `regina -a FILE ARGS` for subroutine and the default.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

// Packs small REXX programs with bindlet, runs the executables as child processes and checks their
// output, messages and exit status. Where regina can run the same source, its run is the expected
// result; refusals, warnings and damaged records are checked against fixed texts instead.
// call_programs builds three executables of one fixture for the tests that compare call types, and
// expect_same_run does the comparing. Two further tests put a script in the compiler's place, so
// that the record is changed between its generation and its compilation. Each test works in a
// temporary folder of its own and shares no files with the others.
extern char **environ;

namespace {

// What the program printed, its messages and status: all of it must agree.
void expect_same_run(const process_result &packed, const process_result &regina,
                     const std::string &what) {
  EXPECT_EQ(packed.signal, 0) << what;
  // Compared inside EXPECT_TRUE, with only the first 300 characters of each side printed, because
  // the test near the kernel's limit compares very large outputs that EXPECT_EQ would print whole.
  EXPECT_TRUE(packed.out == regina.out) << what << ": packed '" << packed.out.substr(0, 300)
                                        << "', regina '" << regina.out.substr(0, 300) << "'";
  EXPECT_EQ(packed.err, regina.err) << what;
  EXPECT_EQ(packed.status, regina.status) << what;
}

// Each element stays one argument of the child process, so empty strings and inner blanks reach it
// as they are. The head is taken by value, and the caller's list is not changed.
std::vector<std::string> command(std::vector<std::string> head,
                                 const std::vector<std::string> &args) {
  head.insert(head.end(), args.begin(), args.end());
  return head;
}

// The packed executables of call.rexx, one for each way of building it.
struct call_programs {
  temp_dir dir;
  std::string source, as_command, as_subroutine, as_default;
  call_programs() {
    std::string program = read_file(fixtures + "/call.rexx");
    // The option's value is given as a separate word here and after an equals sign in the next
    // build, so both spellings are used by programs that really run.
    as_command =
        pack_program(bindlet, dir, program, "command", {"--no-key", "--call-type", "command"});
    as_subroutine =
        pack_program(bindlet, dir, program, "subroutine", {"--no-key", "--call-type=subroutine"});
    as_default = pack_program(bindlet, dir, program, "default");
    // The source that regina runs is the one pack_program leaves beside the executable named
    // "default"; its text is the same for all three builds.
    source = dir / "default.rexx";
  }
};

TEST(CallType, ArgumentsArriveAsTheInterpreterGivesThem) {
  call_programs p;
  // No argument, one empty argument and two empty ones are separate cases, since a program can
  // tell them apart by ARG() or by the blanks that join them.
  const std::vector<std::string> cases[] = {
      {},
      {""},
      {"", ""},
      {"a", "", "b  c"},
      {"a", ""},
      {"5", "3"},
      {" lead", "trail ", "  "},
      {"tab\tand\nline end", "x"},
      {"-a", "--call-type", "command"},
      // Not the disclosure form: nothing behind the prefix, a second argument, other cases.
      {"--key="},
      {"--key=abc", "second"},
      {"first", "--key=abc"},
      {"--KEY=abc"},
  };
  for (const auto &args : cases) {
    std::string what = "arguments:";
    for (const std::string &a : args) what += " '" + a + "'";
    process_result regina = run_process(command({"regina", p.source}, args));
    expect_same_run(run_process(command({p.as_command}, args)), regina, "command, " + what);
    // One run of regina -a is the measure for both remaining executables, so the default must
    // behave just as an explicit subroutine does.
    process_result regina_a = run_process(command({"regina", "-a", p.source}, args));
    expect_same_run(run_process(command({p.as_subroutine}, args)), regina_a, "subroutine, " + what);
    expect_same_run(run_process(command({p.as_default}, args)), regina_a, "default, " + what);
  }
}

TEST(CallType, ParseSourceNamesTheCallType) {
  call_programs p;
  // The fixture's output starts with the call type from PARSE SOURCE. The blank after the word is
  // compared too, 8 characters for "COMMAND ", so a longer word with the same beginning would
  // fail.
  EXPECT_EQ(run_process({p.as_command, "x"}).out.substr(0, 8), "COMMAND ");
  EXPECT_EQ(run_process({p.as_subroutine, "x"}).out.substr(0, 11), "SUBROUTINE ");
  EXPECT_EQ(run_process({p.as_default, "x"}).out.substr(0, 11), "SUBROUTINE ");
}

std::vector<std::string> numbered(size_t n) {
  std::vector<std::string> args;
  for (size_t i = 1; i <= n; ++i) args.push_back("a" + std::to_string(i));
  return args;
}

TEST(CallType, CommandTakesAnyNumberOfArgumentsSubroutineAtMost32) {
  call_programs p;
  for (size_t n : {33, 10000}) {
    std::vector<std::string> args = numbered(n);
    expect_same_run(run_process(command({p.as_command}, args)),
                    run_process(command({"regina", p.source}, args)),
                    std::to_string(n) + " arguments");
    const std::string refused = "Too many arguments: " + std::to_string(n) +
                                " given, the program can take at most 32 (a program built with "
                                "--static takes any number, one argument each; with --call-type "
                                "command, any number as one string)\n";
    for (const std::string &exe : {p.as_subroutine, p.as_default}) {
      process_result r = run_process(command({exe}, args));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refused);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// The most the kernel takes for the arguments and the environment together,
// strings and their pointers: a quarter of the stack limit, at most 6 MiB.
size_t command_line_limit() {
  const size_t mib = 1024 * 1024;
  struct rlimit stack;
  size_t limit = 6 * mib;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    limit = std::min(limit, static_cast<size_t>(stack.rlim_cur / 4));
  }
  // With a stack limit of 8 MiB the result is 2 MiB, with 64 MiB it is the cap of 6 MiB. With 256
  // KiB the quarter would be 64 KiB, but Linux grants at least 128 KiB however small the stack is.
  return std::max(limit, static_cast<size_t>(128 * 1024));
}

TEST(CallType, CommandLineNearTheKernelsLimitArrivesWhole) {
  call_programs p;
  // What the environment and the interpreter's own two words take, and a
  // margin for the file name the kernel keeps too.
  size_t used = 4096 + p.source.size() + p.as_command.size();
  // Each variable costs its characters, a terminator and a pointer: "A=b" takes 3 + 1 + 8 = 12
  // bytes on a 64-bit system.
  for (char **e = environ; *e != nullptr; ++e) used += strlen(*e) + 1 + sizeof(char *);
  const size_t limit = command_line_limit();
  // The sizes are unsigned: without this check, an environment larger than the limit would make
  // the subtraction wrap round to a huge budget.
  ASSERT_GT(limit, used);
  size_t budget = limit - used;
  // One argument can be at most 128 KiB, its terminator included.
  const size_t longest = 128 * 1024 - 1;
  std::vector<std::string> args;
  size_t k = 0;
  // The bound keeps the length at 2 or more and the budget from wrapping. With 8-byte pointers, a
  // budget of 300000 gives two arguments of 131071 characters, each costing 131080, then one of
  // 37831 that uses up the remaining 37840.
  while (budget > sizeof(char *) + 2) {
    size_t length = std::min(longest, budget - sizeof(char *) - 1);
    std::string arg(length, ' ');
    // k runs on across the arguments, so the text does not start afresh in each. A blank falls on
    // every 97th character and the others cycle through 90 from '!' to 'z'; the pattern repeats
    // only after 97 * 90 = 8730 characters, so a lost or moved stretch shows up.
    for (size_t i = 0; i < length; ++i, ++k)
      arg[i] = k % 97 == 0 ? ' ' : static_cast<char>('!' + k % 90);
    budget -= length + 1 + sizeof(char *);
    args.push_back(arg);
  }
  process_result packed = run_process(command({p.as_command}, args));
  process_result regina = run_process(command({"regina", p.source}, args));
  // Two runs that both failed to start could agree with each other, so the output must first be
  // shown to hold nearly all of the text passed.
  ASSERT_GT(packed.out.size(), limit - used - 64 * 1024);
  expect_same_run(packed, regina, std::to_string(args.size()) + " arguments near the limit");
}

TEST(CallType, DisclosureFormIsRecognisedFirst) {
  temp_dir dir;
  const std::string program = read_file(fixtures + "/call.rexx");
  write_file(dir / "key", "the key of this test\n");
  std::string exe = pack_program(bindlet, dir, program, "keyed",
                                 {"--key-file", dir / "key", "--call-type", "command"});
  process_result r = run_process({exe, "--key=the key of this test"});
  EXPECT_EQ(r.out, banner_first + program + banner_last);
  EXPECT_EQ(r.status, 0);
  r = run_process({exe, "--key=the key of this tesx"});
  EXPECT_EQ(r.err, "Key supplied is not the correct key\n");
  EXPECT_EQ(r.status, 1);
  // With a second argument it is an argument like any other.
  expect_same_run(run_process({exe, "--key=the key of this test", "x"}),
                  run_process({"regina", dir / "keyed.rexx", "--key=the key of this test", "x"}),
                  "the key and a second argument");
}

// Packs dir/p.rexx into dir/p with a compiler that first edits the record
// with the sed script; returns bindlet's result.
process_result build_with_edited_record(const temp_dir &dir, const std::string &script,
                                        const std::vector<std::string> &options = {}) {
  // The script edits every .cc file among its arguments in place and then becomes the real c++
  // with the same arguments, so bindlet sees that compiler's exit status. The sed script stands
  // between single quotes in the shell text and must not contain one itself.
  write_file(dir / "edit-c++",
             "#!/bin/sh\n"
             "for a; do case $a in *.cc) sed -i '" +
                 script +
                 "' \"$a\";; esac; done\n"
                 "exec c++ \"$@\"\n");
  chmod((dir / "edit-c++").c_str(), 0755);
  process_options o;
  o.env = {"CXX=" + dir / "edit-c++"};
  std::vector<std::string> argv = {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key"};
  argv.insert(argv.end(), options.begin(), options.end());
  return run_process(argv, o);
}

TEST(CallType, RecordWithAnUnknownCallTypeIsRefusedAsDamaged) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'ran'\n");
  process_result r =
      build_with_edited_record(dir, "s/call_type = call_type_subroutine;/call_type = 7;/");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_process({dir / "p", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Embedded program record is damaged: call_type is 7, neither call_type_command nor "
            "call_type_subroutine.\n");
  EXPECT_EQ(r.status, 1);
}

TEST(CallType, RecordFromBeforeTheFieldRunsAsASubroutine) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say arg() '[' || arg(1) || ']'\n");
  // The field taken out of the record, as records older than it are.
  process_result r =
      build_with_edited_record(dir, "/^const int32_t call_type = /d", {"--call-type", "command"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_process({dir / "p", "a", "b"});
  EXPECT_EQ(r.out, "2 [a]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(CallType, OtherValuesAreRefused) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--call-type", "function"}, "--call-type is command or subroutine, not 'function'"},
      {{"--call-type=Command"}, "--call-type is command or subroutine, not 'Command'"},
      {{"--call-type", ""}, "--call-type is command or subroutine, not ''"},
      {{"--call-type"}, "option '--call-type' needs a value"},
      {{"--call-type", "command", "--call-type=subroutine"},
       "option '--call-type' given more than once"},
  };
  for (const char *cmd : {"build", "record"}) {
    for (const auto &c : cases) {
      std::vector<std::string> argv = {bindlet, cmd, dir / "p.rexx", "-o", dir / "out", "--no-key"};
      // The case's options go last, so that a bare --call-type really has nothing after it; an
      // empty string after it counts as a value and gets the other message.
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      process_result r = run_process(argv);
      EXPECT_EQ(r.status, 2) << c.message;
      EXPECT_EQ(r.err, "bindlet: error: " + c.message + " (bindlet " + cmd + " --help)\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(file_exists(dir / "out")) << c.message;
    }
  }
}

TEST(CallType, WarnsOfAProgramThatReadsOneStringOnlyWhenNoneWasChosen) {
  temp_dir dir;
  const std::string program =
      "/* shows two words */\nparse arg a b\nsay '[' || a || ']' '[' || b || ']'\n";
  write_file(dir / "words.rexx", program);
  const std::string warning =
      "bindlet: warning: the program '" + dir / "words.rexx" +
      "' reads its arguments as one string (line 2); run with several arguments it gets only "
      "the first: build with --call-type command to run it as the interpreter runs the file, "
      "or --call-type subroutine to keep this\n";
  // Given 5 and 3, the command form joins them into "5 3", which PARSE ARG splits into both
  // variables. A subroutine gets two arguments, and the template reads only the first, leaving b
  // empty.
  struct {
    std::vector<std::string> options;
    std::string err;
    std::string out;  // of the executable run with the two arguments 5 and 3
  } cases[] = {
      {{}, warning, "[5] []\n"},
      {{"--call-type", "subroutine"}, "", "[5] []\n"},
      {{"--call-type", "command"}, "", "[5] [3]\n"},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string exe = dir / ("words" + std::to_string(n++));
    std::vector<std::string> argv = {bindlet, "build", dir / "words.rexx", "-o", exe, "--no-key"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    process_result r = run_process(argv);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run_process({exe, "5", "3"}).out, c.out);
    // The one string itself arrives whole either way.
    EXPECT_EQ(run_process({exe, "5 3"}).out, "[5] [3]\n");
  }
  // record warns alike, and the record it writes keeps the default.
  process_result r =
      run_process({bindlet, "record", dir / "words.rexx", "-o", dir / "words.cc", "--no-key"});
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(read_file(dir / "words.cc").find("call_type = call_type_subroutine;"),
            std::string::npos);
  // Run by CMake's bindlet_add_executable, it names the function's arguments.
  process_options o;
  // The variable changes only the advice in the warning, which now names the CMake function's
  // CALL_TYPE instead of the command-line option; the status stays 0.
  o.env = {"BINDLET_CMAKE_TARGET=words"};
  r = run_process({bindlet, "record", dir / "words.rexx", "-o", dir / "words.cc", "--no-key"}, o);
  EXPECT_EQ(r.err, "bindlet: warning: the program '" + dir / "words.rexx" +
                       "' reads its arguments as one string (line 2); run with several arguments "
                       "it gets only the first: give bindlet_add_executable(words) CALL_TYPE "
                       "command to run it as the interpreter runs the file, or CALL_TYPE "
                       "subroutine to keep this\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
