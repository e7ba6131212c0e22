// End to end: executables made by the real bindlet command, run as processes,
// with their exact output and exit status checked.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

// Packs program (its text) as dir/name with the given bindlet options and
// returns the executable's path; fails the test when bindlet does.
std::string pack_text(const temp_dir &dir, const std::string &program, const std::string &name,
                      std::vector<std::string> options = {"--no-key"}) {
  // The program's text ends up as dir/name.rexx beside the executable dir/name. Tests below count
  // on that: one unlinks alone.rexx, and another expects first.rexx in the listing of the folder.
  return pack_program(bindlet, dir, program, name, options);
}

std::string pack_fixture(const temp_dir &dir, const std::string &fixture,
                         std::vector<std::string> options = {"--no-key"}) {
  // The text is read and packed anew under the fixture's name, so what a test does to the copy in
  // its own folder leaves the shared fixture as it was.
  return pack_text(dir, read_file(fixtures + "/" + fixture + ".rexx"), fixture, options);
}

TEST(Run, ArgumentsReachTheProgramOneEach) {
  temp_dir dir;
  std::string exe = pack_fixture(dir, "args");
  struct {
    std::vector<std::string> args;
    // A count line, then a line for each argument with its number and the value in brackets, so
    // that empty values and outer blanks show: "a", "", "c" give count 3, and the second argument
    // prints as 2 [].
    std::string out;
  } cases[] = {
      {{}, "count 0\n"},
      {{""}, "count 1\n1 []\n"},
      {{"a", "", "c"}, "count 3\n1 [a]\n2 []\n3 [c]\n"},
      {{"with spaces", "  lead and trail  "}, "count 2\n1 [with spaces]\n2 [  lead and trail  ]\n"},
      // Not the disclosure form: nothing behind the prefix, a second argument, other cases.
      {{"--key="}, "count 1\n1 [--key=]\n"},
      {{"--key=abc", "second"}, "count 2\n1 [--key=abc]\n2 [second]\n"},
      {{"first", "--key=abc"}, "count 2\n1 [first]\n2 [--key=abc]\n"},
      {{"--KEY=abc"}, "count 1\n1 [--KEY=abc]\n"},
      {{"--Key=abc"}, "count 1\n1 [--Key=abc]\n"},
  };
  for (const auto &c : cases) {
    // run_process takes the executable as the first element. The arguments go to it as separate
    // elements with no shell between, so blanks and empty strings need no quoting here.
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    process_result r = run_process(argv);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Run, ExitStatusIsTheProgramsReturnCode) {
  temp_dir dir;
  // EXIT and RETURN in the main program both set the status, and a program that runs off its end
  // gives 0. 255 is the greatest value that the eight bits of a process's exit status can hold.
  struct {
    const char *program;
    int status;
  } cases[] = {
      {"exit 3\n", 3}, {"exit 0\n", 0}, {"return 7\n", 7}, {"say 'x'\n", 0}, {"exit 255\n", 255},
  };
  // The counter gives each case its own name, status0, status1 and so on, so a case cannot pass by
  // running the executable of the one before.
  int n = 0;
  for (const auto &c : cases) {
    std::string exe = pack_text(dir, c.program, "status" + std::to_string(n++));
    process_result r = run_process({exe});
    EXPECT_EQ(r.status, c.status) << c.program;
    EXPECT_EQ(r.err, "") << c.program;
  }
}

TEST(Run, ParseSourceShowsTheExecutablesFullPath) {
  temp_dir dir;
  std::string exe = pack_text(dir, "parse source system how name\nsay system how name\n", "src");
  // A bare name, the full path, and a path to a file that is not there. The same full path is
  // expected for the three, so the executable has to find its own location by other means than
  // argv[0].
  for (const std::string &argv0 : {std::string("src"), exe, std::string("./whatever")}) {
    process_options o;
    o.argv0 = argv0;
    o.cwd = dir.path;
    process_result r = run_process({exe}, o);
    // SUBROUTINE is what the program sees as its call type when the build gets no --call-type
    // option, as here.
    EXPECT_EQ(r.out, "UNIX SUBROUTINE " + exe + "\n") << "argv[0] " << argv0;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Run, SyntaxErrorGivesTheInterpretersMessageAndStatus) {
  temp_dir dir;
  // Without --no-check the build itself would refuse this program, and there would be no
  // executable whose failure at run time could be looked at.
  std::string exe = pack_text(dir, "say 'before'\nsay 1 +\n", "bad", {"--no-key", "--no-check"});
  process_result r = run_process({exe});
  // The whole program is parsed before its first clause runs, so 'before' is not printed although
  // its line is correct.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error 64 running \"" + exe +
                       "\": [Syntax error while parsing]\n"
                       "Error 64.1: [Syntax error at line 2]\n"
                       "Error from Rexx interpreter: -64\n");
  // The interpreter's command on the same file: 256 - 64.
  EXPECT_EQ(r.status, run_process({"regina", "-a", dir / "bad.rexx"}).status);
  // The interpreter's -64 is cut to eight bits on its way to the exit status: 256 - 64 = 192. The
  // fixed number also guards against both commands failing alike for some other reason.
  EXPECT_EQ(r.status, 192);
}

// The executable beside its program's file, a file of the same name, a name
// that is the program's file with a suffix, and options in REGINA_OPTIONS
// that make a failing external routine fail again: the program is the one
// packed, and fails once, as the interpreter's command fails on the file.
TEST(Run, TheProgramIsThePackedOneAndFailsAsTheInterpretersCommand) {
  temp_dir dir;
  // Three lines, so that SOURCELINE() gives 3 and SOURCELINE(2) gives the SAY line itself. These
  // show which text is running, and the third line then fails with error 41, as 'a' is no number.
  const std::string program =
      "parse source . . name\n"
      "say 'running' substr(name, lastpos('/', name) + 1) sourceline() sourceline(2)\n"
      "say 1 + 'a'\n";
  std::string exe = pack_text(dir, program, "prog");
  // What the interpreter could find in its search for the name: the program
  // file itself, and one with a suffix.
  write_file(dir / "prog.rexx", "say 'the file on disk'\n");
  // The interpreter gets the same text under another name, since prog.rexx now holds a decoy that
  // prints something else.
  std::string source = dir / "source.rexx";
  write_file(source, program);
  for (const char *options : {"", "HALT_ON_EXT_CALL_FAIL", "STRICT_ANSI"}) {
    process_options o;
    // For the empty string the test adds no REGINA_OPTIONS at all, which differs from setting it
    // to an empty value.
    if (options[0] != '\0') o.env = {std::string("REGINA_OPTIONS=") + options};
    process_result packed = run_process({exe}, o);
    process_result by_interpreter = run_process({"regina", "-a", source}, o);
    std::string expected = by_interpreter.err;
    // The interpreter's messages name source.rexx where the packed program's name the executable,
    // so the path is swapped before the comparison. The search starts from the front each time and
    // ends because the new text, dir/prog, does not contain dir/source.rexx.
    for (size_t at; (at = expected.find(source)) != std::string::npos;)
      expected.replace(at, source.size(), exe);
    EXPECT_EQ(packed.out,
              "running prog 3 say 'running' substr(name, lastpos('/', name) + 1) "
              "sourceline() sourceline(2)\n")
        << options;
    EXPECT_EQ(packed.err, expected + "Error from Rexx interpreter: -41\n") << options;
    EXPECT_EQ(packed.status, by_interpreter.status) << options;
    // Error 41 leaves the process as 256 - 41 = 215. The check stands beside the comparison above
    // so that the two runs cannot agree on a wrong status.
    EXPECT_EQ(packed.status, 256 - 41) << options;
  }
}

TEST(Run, ProgramWithoutAClauseDoesNothingAndSucceeds) {
  temp_dir dir;
  // Nothing at all, blanks, line ends, comments, a null clause and a first line for the shell: the
  // forms in which a program text can hold no instruction to run.
  const std::string programs[] = {
      "",
      " ",
      "\n\n",
      "\t \r\n",
      "/* only a comment */\n",
      "/* a /* nested */ one */",
      ";",
      "#!/usr/bin/regina\n",
      "-- a line comment\n",
  };
  int n = 0;
  for (const std::string &p : programs) {
    std::string exe = pack_text(dir, p, "empty" + std::to_string(n++));
    process_result r = run_process({exe, "an argument"});
    // The signal is checked apart from the status, and first, so that a crash on an empty program
    // is reported as a crash and not just as a wrong number.
    EXPECT_EQ(r.signal, 0) << "'" << p << "'";
    EXPECT_EQ(r.status, 0) << "'" << p << "'";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Run, CommandsGoThroughTheShell) {
  temp_dir dir;
  // Two files with one ending, so that a pattern has something to match. The program is given the
  // folder as its argument and does not depend on the folder the tests run in.
  write_file(dir / "one.glob", "");
  write_file(dir / "two.glob", "");
  std::string exe = pack_fixture(dir, "shell", {"--no-key", "--call-type", "subroutine"});
  process_result r = run_process({exe, dir.path});
  // The two paths come in sorted order, which is how a shell expands a pattern, so the expected
  // text does not depend on the order of the entries in the folder.
  EXPECT_EQ(r.out, "A B\n" + dir.path + "/one.glob\n" + dir.path + "/two.glob\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Run, RunsWithoutTheProgramFileBesideIt) {
  temp_dir dir;
  std::string exe = pack_text(dir, "say 'still here'\n", "alone");
  // An assertion, not an expectation: if the file had not been there to remove, the run below
  // would prove nothing.
  ASSERT_EQ(unlink((dir / "alone.rexx").c_str()), 0);
  process_result r = run_process({exe});
  EXPECT_EQ(r.out, "still here\n");
  EXPECT_EQ(r.status, 0);
}

// The bindlet command's own failures: message, status, and nothing left behind.
struct failure_case {
  const char *what;
  std::vector<std::string> args;  // after "bindlet build"; $D stands for the folder
  // NAME=value settings added for the bindlet run, most cases having none; $D is replaced in them
  // too.
  std::vector<std::string> env;
  int status;
  std::string err;  // exact standard error; $D stands for the folder
};

std::string with_dir(std::string s, const std::string &dir) {
  // Replaces $D wherever it occurs: with /tmp/x, "'$D/none/out': the folder '$D/none'" becomes
  // "'/tmp/x/none/out': the folder '/tmp/x/none'". The search restarts at the front after a
  // replacement, so dir must not contain $D itself, or the loop would not end.
  for (size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, dir);
  return s;
}

TEST(BindletErrors, EachFailureHasItsMessageAndStatus) {
  temp_dir dir;
  write_file(dir / "ok.rexx", "say 'ok'\n");
  mkdir((dir / "folder").c_str(), 0755);
  // For ok.rexx the default output name is ok. With a folder of that name inside folder/, the
  // output has nowhere to go even after the default name is applied.
  mkdir((dir / "folder/ok").c_str(), 0755);
  write_file(dir / "broken-cxx", "#!/bin/sh\necho 'record.cc:1: something is wrong' >&2\nexit 1\n");
  chmod((dir / "broken-cxx").c_str(), 0755);
  const failure_case cases[] = {
      {"missing program",
       {"$D/nope.rexx", "-o", "$D/out", "--no-key"},
       {},
       1,
       "bindlet: error: cannot read the program '$D/nope.rexx': No such file or directory\n"},
      {"program is a directory",
       {"$D/folder", "-o", "$D/out", "--no-key"},
       {},
       1,
       "bindlet: error: cannot read the program '$D/folder': is a directory\n"},
      {"output folder missing",
       {"$D/ok.rexx", "-o", "$D/none/out", "--no-key"},
       {},
       3,
       "bindlet: error: cannot write '$D/none/out': the folder '$D/none' does not exist\n"},
      // Into a folder, the output is the default name there: a folder too.
      {"output is a directory",
       {"$D/ok.rexx", "-o", "$D/folder", "--no-key"},
       {},
       3,
       "bindlet: error: cannot write '$D/folder/ok': exists and is a folder: give the output "
       "another path with -o (-o $D/folder/ok/ok puts it into the folder)\n"},
      // A regular file in a folder that takes no new files: the reason is the folder's.
      {"output in /proc",
       {"$D/ok.rexx", "-o", "/proc/version", "--no-key"},
       {},
       3,
       "bindlet: error: cannot write '/proc/version': its folder '/proc' takes no new files, "
       "and the output is written beside its final path first\n"},
      // Control bytes in a name reach the terminal only as escapes.
      {"name with control bytes",
       {"$D/a\x1b[2J\n\tb\x7f\xff\xc2\x9b\xc3\xa9.rexx", "--no-key"},
       {},
       1,
       "bindlet: error: cannot read the program "
       "'$D/a\\x1b[2J\\n\\tb\\x7f\\xff\\xc2\\x9b\xc3\xa9.rexx': "
       "No such file or directory\n"},
      {"no compiler",
       {"$D/ok.rexx", "-o", "$D/out", "--no-key"},
       {"CXX=$D/no-such-c++"},
       4,
       "bindlet: error: cannot build '$D/out': cannot run the compiler '$D/no-such-c++': "
       "No such file or directory\n"},
      {"compiler fails",
       {"$D/ok.rexx", "-o", "$D/out", "--no-key"},
       {"CXX=$D/broken-cxx"},
       4,
       "record.cc:1: something is wrong\n"
       "bindlet: error: cannot build '$D/out': the compiler '$D/broken-cxx' failed with exit "
       "status 1\n"},
  };
  for (const failure_case &c : cases) {
    std::vector<std::string> argv = {bindlet, "build"};
    for (const std::string &a : c.args) argv.push_back(with_dir(a, dir.path));
    process_options o;
    for (const std::string &e : c.env) o.env.push_back(with_dir(e, dir.path));
    process_result r = run_process(argv, o);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, with_dir(c.err, dir.path)) << c.what;
    // Checked after each case because the cases share one folder: a file left by one would
    // otherwise be blamed on a later one, or change how it fails.
    EXPECT_FALSE(file_exists(dir / "out")) << c.what;
  }
  // Nothing but what the test made is left in the folder.
  process_result ls = run_process({"ls", "-A", dir.path});
  // ls -A also lists names that begin with a dot, so a temporary file left under a hidden name
  // would show up here.
  EXPECT_EQ(ls.out, "broken-cxx\nfolder\nok.rexx\n");
}

TEST(BindletErrors, FailedBuildLeavesAnExistingOutputIntact) {
  temp_dir dir;
  write_file(dir / "ok.rexx", "say 'ok'\n");
  // The bytes of a real earlier build are kept in memory, as the file itself is what the failing
  // build might damage.
  const std::string previous = read_file(pack_text(dir, "say 'previous'\n", "out"));
  // pack_text left the program's file in the folder. It is removed so that the listing below holds
  // just ok.rexx and out.
  unlink((dir / "out.rexx").c_str());
  process_options o;
  // false is a command that does nothing and exits with 1. The failure thus comes from the compile
  // step, after the program has been read and checked, and gives status 4.
  o.env = {"CXX=false"};
  process_result r =
      run_process({bindlet, "build", dir / "ok.rexx", "-o", dir / "out", "--no-key"}, o);
  EXPECT_EQ(r.status, 4);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both executables as text
  // when they differ.
  EXPECT_TRUE(read_file(dir / "out") == previous);
  process_result ls = run_process({"ls", "-A", dir.path});
  EXPECT_EQ(ls.out, "ok.rexx\nout\n");
  // A good build then replaces it.
  r = run_process({bindlet, "build", dir / "ok.rexx", "-o", dir / "out", "--no-key"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_process({dir / "out"}).out, "ok\n");
}

TEST(BindletErrors, OutputThatBindletDidNotMakeIsNeverReplaced) {
  temp_dir dir;
  write_file(dir / "ok.rexx", "say 'ok'\n");
  const std::string executable = pack_text(dir, "say 'first'\n", "first");
  ASSERT_EQ(
      run_process({bindlet, "record", dir / "ok.rexx", "-o", dir / "first.cc", "--no-key"}).status,
      0);
  // A copy of a system program is a proper executable but has no .bindlet section, so being
  // executable is not enough for a file to be replaced.
  ASSERT_EQ(run_process({"cp", "/bin/true", dir / "true"}).status, 0);
  const std::string not_executable =
      "it exists and is no executable that bindlet made (with a .bindlet section): remove it, or "
      "give another -o";
  const std::string not_record =
      "it exists and is no record source that bindlet wrote: remove it, or give another -o";
  // Each command accepts just its own kind of file: first.cc, a valid record source, is refused to
  // build, and first, a valid executable, is refused to record.
  struct {
    const char *command;
    std::string file;
    std::string reason;
  } cases[] = {
      // A program's own source, a program of the system, a record source for
      // an executable and an executable for a record source.
      {"build", "ok.rexx", not_executable},  {"build", "true", not_executable},
      {"build", "first.cc", not_executable}, {"record", "ok.rexx", not_record},
      {"record", "true", not_record},        {"record", "first", not_record},
  };
  for (const auto &c : cases) {
    // The program is another file, so that the output is no input.
    write_file(dir / "other.rexx", "say 'other'\n");
    // Read anew in each case, so that the comparison after the run is with the state just before
    // it and a change is pinned on the right command.
    const std::string before = read_file(dir / c.file);
    process_result r =
        run_process({bindlet, c.command, dir / "other.rexx", "-o", dir / c.file, "--no-key"});
    EXPECT_EQ(r.status, 3) << c.command << " " << c.file;
    // The / that joins a path binds tighter than +, so dir / c.file is complete before the quotes
    // are put around it. The same holds for the messages further down.
    EXPECT_EQ(r.err, "bindlet: error: cannot write '" + dir / c.file + "': " + c.reason + "\n")
        << c.command << " " << c.file;
    EXPECT_TRUE(read_file(dir / c.file) == before) << c.command << " " << c.file;
  }
  // The default output name is held to the same rule.
  write_file(dir / "other", "#!/bin/sh\necho mine\n");
  process_options o;
  o.cwd = dir.path;
  // No -o here: the output name comes from other.rexx, less its extension, and meets the shell
  // script just written. The message shows the name relative to the current folder, without dir.
  process_result r = run_process({bindlet, "build", "other.rexx", "--no-key"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "bindlet: error: cannot write 'other': " + not_executable + "\n");
  EXPECT_EQ(read_file(dir / "other"), "#!/bin/sh\necho mine\n");
  EXPECT_EQ(run_process({"ls", "-A", dir.path}).out,
            "first\nfirst.cc\nfirst.rexx\nok.rexx\nother\nother.rexx\ntrue\n");

  // bindlet's own earlier outputs, and empty files, are replaced.
  write_file(dir / "empty", "");
  write_file(dir / "empty.cc", "");
  const std::vector<std::string> replaced[] = {
      {"build", dir / "other.rexx", "-o", dir / "first", "--no-key"},
      {"build", dir / "other.rexx", "-o", dir / "empty", "--no-key"},
      {"record", dir / "other.rexx", "-o", dir / "first.cc", "--no-key"},
      {"record", dir / "other.rexx", "-o", dir / "empty.cc", "--no-key"},
  };
  // A copy, since the command itself is put in front. After that argv[1] is build or record and
  // argv[4] is the output path, which the failure messages use.
  for (std::vector<std::string> argv : replaced) {
    argv.insert(argv.begin(), bindlet);
    r = run_process(argv);
    EXPECT_EQ(r.status, 0) << argv[1] << " " << argv[4] << ": " << r.err;
    EXPECT_EQ(r.err, "") << argv[4];
  }
  EXPECT_EQ(run_process({dir / "first"}).out, "other\n");
  EXPECT_EQ(run_process({dir / "empty"}).out, "other\n");
  EXPECT_NE(read_file(dir / "first.cc").find("'other.rexx'"), std::string::npos);
  // One record replaced an older record and the other an empty file, yet the bytes agree: nothing
  // of the old content gets in. --no-key matters here, as a key would bring in a random salt.
  EXPECT_EQ(read_file(dir / "first.cc"), read_file(dir / "empty.cc"));
}

TEST(BindletErrors, OutputThatIsNoRegularFileIsNeverReplaced) {
  temp_dir dir;
  write_file(dir / "ok.rexx", "say 'ok'\n");
  // A plain open of a FIFO waits for someone at the other end, so bindlet has to look at the kind
  // of file before it opens it, or this test would hang.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::vector<std::string> targets = {"fifo"};
  // Making a device node takes privileges, and even root may be refused in a container. In that
  // case the test goes on with the FIFO alone.
  if (geteuid() == 0 && mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets.push_back("device");
  }
  for (const char *command : {"build", "record"}) {
    for (const std::string &t : targets) {
      process_result r =
          run_process({bindlet, command, dir / "ok.rexx", "-o", dir / t, "--no-key"});
      EXPECT_EQ(r.status, 3) << command << " " << t;
      EXPECT_EQ(r.err, "bindlet: error: cannot write '" + dir / t +
                           "': exists and is not a regular file\n");
      struct stat st;
      // The message alone does not show that the target survived. lstat looks at the name itself
      // without following a link, so a regular file renamed over it would be noticed.
      ASSERT_EQ(lstat((dir / t).c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode)) << t;
    }
  }
}

TEST(BindletErrors, OutputThatIsAnInputIsRefused) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  write_file(dir / "p.key", "key\n");
  // link.rexx and p.rexx are different names for one file, so comparing the paths as text would
  // miss that the output is the input. The message names the output as it was given.
  symlink("p.rexx", (dir / "link.rexx").c_str());
  struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{dir / "p.rexx", "-o", dir / "p.rexx", "--no-key"}, dir / "p.rexx"},
      {{dir / "link.rexx", "-o", dir / "p.rexx", "--no-key"}, dir / "p.rexx"},
      {{dir / "p.rexx", "-o", dir / "p.key", "--key-file", dir / "p.key"}, dir / "p.key"},
  };
  for (const auto &c : cases) {
    for (const char *command : {"build", "record"}) {
      std::vector<std::string> argv = {bindlet, command};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      process_result r = run_process(argv);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err,
                "bindlet: error: cannot write '" + c.output + "': is an input of this command\n");
    }
  }
  // Read after the six runs, so a write by any of them, be it build or record, would show here.
  EXPECT_EQ(read_file(dir / "p.rexx"), "say 'p'\n");
  EXPECT_EQ(read_file(dir / "p.key"), "key\n");
}

TEST(BindletErrors, ProgramTooLargeForTheRecordIsRefusedBeforeReading) {
  temp_dir dir;
  // A sparse file: its size exceeds the record's 32-bit lengths, its disk use is nil.
  write_file(dir / "big.rexx", "");
  // truncate extends the empty file to 2^31 bytes, one more than the greatest length allowed,
  // 2147483647. This is the smallest size that must be refused.
  ASSERT_EQ(truncate((dir / "big.rexx").c_str(), 2147483648LL), 0);
  process_result r =
      run_process({bindlet, "build", dir / "big.rexx", "-o", dir / "out", "--no-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot read the program '" + dir / "big.rexx" +
                       "': file of 2147483648 bytes exceeds the limit of 2147483647 bytes\n");
  EXPECT_FALSE(file_exists(dir / "out"));
}

TEST(BindletErrors, UnreadableProgram) {
  temp_dir dir;
  write_file(dir / "secret.rexx", "say 'x'\n");
  // Mode 0 takes the read permission even from the owner, but does not hold for root, hence the
  // change of user below.
  chmod((dir / "secret.rexx").c_str(), 0);
  // The other user must be able to enter the folder and create files in it. The program's own mode
  // is then the one thing left that can make the build fail.
  chmod(dir.path.c_str(), 0777);
  std::vector<std::string> argv = {bindlet, "build",     dir / "secret.rexx",
                                   "-o",    dir / "out", "--no-key"};
  // root reads every file: run bindlet as nobody then.
  if (geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  process_result r = run_process(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot read the program '" + dir / "secret.rexx" +
                       "': Permission denied\n");
}

TEST(SyntaxCheck, ProgramWithASyntaxErrorIsRefusedWithTheInterpretersMessage) {
  temp_dir dir;
  const char *programs[] = {
      "do i = 1 to 3\n  say i\n",    // an unclosed DO
      "say 'before'\nsay 1 +\n",     // a bad expression
      "say 'x'\n/* never closed\n",  // an unterminated comment
      "say 'never closed\n",         // an unterminated string
      "if then say 'x'\n",           // a clause that is no clause
      "\x1a\n",                      // an invalid character
  };
  int n = 0;
  for (const char *program : programs) {
    std::string file = dir / ("bad" + std::to_string(n++) + ".rexx");
    write_file(file, program);
    // The interpreter is run on the very path that bindlet gets, so its messages name the same
    // file and can be compared byte for byte, with no fixed wording kept in the test.
    process_result expected = run_process({"regina", file});
    // Should the interpreter accept one of these programs, the case would have nothing to compare
    // with. The assertions end the test there.
    ASSERT_NE(expected.status, 0) << program;
    ASSERT_NE(expected.err, "") << program;
    for (const char *command : {"build", "record"}) {
      process_result r = run_process({bindlet, command, file, "-o", dir / "out", "--no-key"});
      EXPECT_EQ(r.status, 1) << command << " " << program;
      EXPECT_EQ(r.err, expected.err + "bindlet: error: syntax error in '" + file +
                           "': refused by " + interpreter_named({}) + "\n")
          << command << " " << program;
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(file_exists(dir / "out")) << command << " " << program;
    }
  }
  // The interpreter's message shows the name's control bytes escaped, as bindlet's does.
  std::string odd = dir / "odd\x1b[2Jname.rexx";
  write_file(odd, "say 1 +\n");
  // The output "-" sends the record source to standard output, so the refused program leaves no
  // file to look for, and standard error holds the messages alone.
  process_result r = run_process({bindlet, "record", odd, "-o", "-", "--no-key"});
  EXPECT_EQ(r.err, "Error 64 running \"" + dir.path +
                       "/odd\\x1b[2Jname.rexx\": [Syntax error while parsing]\n"
                       "Error 64.1: [Syntax error at line 1]\n"
                       "bindlet: error: syntax error in '" +
                       dir.path + "/odd\\x1b[2Jname.rexx': refused by " + interpreter_named({}) +
                       "\n");
  EXPECT_EQ(r.status, 1);
}

TEST(SyntaxCheck, RunsNothingAndPassesWhatFailsOnlyWhenRun) {
  temp_dir dir;
  // The check parses the program without running it: no mark is left, and an
  // error that only running finds is the program's own business.
  std::string exe =
      pack_text(dir, "call lineout 'ran.mark', 'ran'\nsay 'ran'\nsay 1 / 0\n", "runtime");
  EXPECT_FALSE(file_exists(dir / "ran.mark"));
  process_options o;
  // The program names ran.mark without a folder, so the current folder decides where the file
  // goes. It must be dir for the last check to find it.
  o.cwd = dir.path;
  process_result r = run_process({exe}, o);
  EXPECT_EQ(r.out, "ran\n");
  EXPECT_NE(r.err.find("Error 42 running \"" + exe + "\", line 3: Arithmetic overflow/underflow"),
            std::string::npos)
      << r.err;
  // Error 42 reaches the caller as 256 - 42 = 214.
  EXPECT_EQ(r.status, 256 - 42);
  EXPECT_TRUE(file_exists(dir / "ran.mark"));
}

TEST(SyntaxCheck, NoCheckPacksTheProgramAnyway) {
  temp_dir dir;
  process_options o;
  // The text comes through standard input and its second line is wrong. It is 25 bytes long, 17
  // for the first line and 8 for the second, with the line ends counted.
  o.input = "say 'never runs'\nsay 1 +\n";
  for (const char *command : {"build", "record"}) {
    // The outputs are named after the commands: dir/build becomes an executable and dir/record a
    // record source, which the checks below read under these names.
    process_result r =
        run_process({bindlet, command, "-", "-o", dir / command, "--no-key", "--no-check"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // Run.SyntaxErrorGivesTheInterpretersMessageAndStatus runs such an executable.
  EXPECT_EQ(run_process({dir / "build"}).status, 256 - 64);
  // The record keeps the length of the text as it was given, so this line reads original_length =
  // 25; and shows that the faulty program was packed whole.
  EXPECT_NE(
      read_file(dir / "record").find("original_length = " + std::to_string(o.input.size()) + ";"),
      std::string::npos);
}

TEST(BindletUsage, RefusesWhatItCannotDo) {
  temp_dir dir;
  write_file(dir / "ok.rexx", "say 'ok'\n");
  mkdir((dir / "lib").c_str(), 0755);
  // isPrime and IsPrime differ in case and extension but give the same routine name, and 2fast
  // begins with a digit, which a REXX symbol used as a name may not.
  for (const char *routine : {"lib/isPrime.rexx", "IsPrime.cmd", "lib/2fast.rexx"})
    write_file(dir / routine, "return 1\n");
  struct {
    std::vector<std::string> args;
    // For a run without arguments, the first line of the usage text. Otherwise the entire message
    // except for the hint at the end, which the loop adds.
    std::string first_line;
  } cases[] = {
      {{}, "usage: bindlet build PROGRAM [ROUTINE ...] [--routine-path DIR ...] [-o OUTPUT]"},
      {{"pack"}, "bindlet: error: unknown command 'pack'"},
      {{"--verison"}, "bindlet: error: unknown option '--verison'; did you mean '--version'?"},
      {{"build", dir / "ok.rexx", "--no-key", "--key-file", "a", "--key-file=b"},
       "bindlet: error: option '--key-file' given more than once"},
      {{"build", dir / "ok.rexx", "--no-key", "-o", dir / "out", "--output", dir / "out"},
       "bindlet: error: option '--output' given more than once"},
      {{"build", dir / "ok.rexx", "--no-key", "--name", "a", "--name", "a"},
       "bindlet: error: option '--name' given more than once"},
      // Without -o, the output is named after the program, less its extension.
      {{"build", dir / "noext", "--no-key"},
       "bindlet: error: cannot name the output after '" + dir / "noext" +
           "', which has no extension to drop: give it with -o OUTPUT"},
      {{"build", dir / ".rexx", "--no-key"},
       "bindlet: error: cannot name the output after '" + dir / ".rexx" +
           "', which has no extension to drop: give it with -o OUTPUT"},
      {{"build", "-", "--no-key"},
       "bindlet: error: cannot name the output after '-', which has no extension to drop: "
       "give it with -o OUTPUT"},
      {{"build", dir / "ok.rexx", "-o", dir / "out"},
       "bindlet: error: give the disclosure key with --key-file FILE, or --no-key for none"},
      {{"record", dir / "ok.rexx", "--no-key"}, "bindlet: error: no output given (-o FILE)"},
      {{"build", "-o", dir / "out", "--no-key"}, "bindlet: error: no program given"},
      {{"build", dir / "ok.rexx", "-o", dir / "out", "--key=secret"},
       "bindlet: error: the key is never taken from the command line, where other users can "
       "read it; give it in a file with --key-file FILE"},
      {{"build", dir / "ok.rexx", "-o", dir / "out", "--no-key", "--key-file", dir / "k"},
       "bindlet: error: --no-key and --key-file exclude each other"},
      {{"build", dir / "ok.rexx", "-o", dir / "out", "--no-key", "--fast"},
       "bindlet: error: unknown option '--fast'"},
      {{"build", dir / "ok.rexx", "-o"}, "bindlet: error: option '-o' needs a value"},
      // An empty value given as "--option=" is that value, not the next word.
      {{"build", dir / "ok.rexx", "--call-type=", "--no-key", "-o", dir / "out"},
       "bindlet: error: --call-type is command or subroutine, not ''"},
      // An empty output or key file is refused, not taken for none.
      {{"build", dir / "ok.rexx", "--no-key", "-o", ""},
       "bindlet: error: option '--output' has an empty value"},
      {{"record", dir / "ok.rexx", "--no-key", "--output="},
       "bindlet: error: option '--output' has an empty value"},
      {{"build", dir / "ok.rexx", "-o", dir / "out", "--no-key", "--key-file="},
       "bindlet: error: option '--key-file' has an empty value"},
      {{"build", dir / "ok.rexx", "-o", dir / "out", "--key-file", ""},
       "bindlet: error: option '--key-file' has an empty value"},
      {{"build", "-", "-o", dir / "out", "--key-file", "-"},
       "bindlet: error: the program and the key cannot both come from standard input"},
      {{"build", dir / "ok.rexx", "-o", "-", "--no-key"},
       "bindlet: error: an executable cannot go to standard output"},
      // Routines: names that clash in any case, that are no symbols, the program again.
      {{"build", dir / "ok.rexx", dir / "lib/isPrime.rexx", dir / "IsPrime.cmd", "-o", dir / "out",
        "--no-key"},
       "bindlet: error: cannot bundle the routine '" + dir / "IsPrime.cmd" +
           "': its name, ISPRIME, is also that of '" + dir / "lib/isPrime.rexx" +
           "' (names are matched in any case)"},
      // The same file twice is no clash of names, however it is spelt.
      {{"build", dir / "ok.rexx", dir / "lib/isPrime.rexx", dir / "lib/isPrime.rexx", "-o",
        dir / "out", "--no-key"},
       "bindlet: error: '" + dir / "lib/isPrime.rexx" + "' is given twice"},
      {{"build", dir / "ok.rexx", dir / "lib/isPrime.rexx", dir / "lib/../lib/isPrime.rexx", "-o",
        dir / "out", "--no-key"},
       "bindlet: error: '" + dir / "lib/../lib/isPrime.rexx" + "' is given twice, also as '" +
           dir / "lib/isPrime.rexx" + "'"},
      {{"record", dir / "ok.rexx", dir / "lib/2fast.rexx", "-o", dir / "out", "--no-key"},
       "bindlet: error: cannot bundle the routine '" + dir / "lib/2fast.rexx" +
           "': its name, 2FAST, is not a REXX symbol"},
      {{"build", dir / "ok.rexx", dir / "lib/../ok.rexx", "-o", dir / "out", "--no-key"},
       "bindlet: error: cannot bundle the routine '" + dir / "lib/../ok.rexx" +
           "': it is the main program"},
      {{"build", dir / "ok.rexx", "-", "-o", dir / "out", "--no-key"},
       "bindlet: error: cannot bundle the routine '-': a routine cannot come from standard input"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {bindlet};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    process_result r = run_process(argv);
    EXPECT_EQ(r.status, 2) << c.first_line;
    // Without arguments the usage text has many lines, so just the first is compared. The other
    // messages must be a single line, which comparing the whole of standard error ensures.
    if (c.args.empty()) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    } else {
      // One line, which ends naming the help of the command.
      std::string command = c.args[0] == "build" || c.args[0] == "record" ? c.args[0] + " " : "";
      // The hint names the help of the command that was meant: build with a wrong option ends in
      // (bindlet build --help), while pack, being no command, ends in (bindlet --help).
      EXPECT_EQ(r.err, c.first_line + " (bindlet " + command + "--help)\n");
    }
    EXPECT_FALSE(file_exists(dir / "out"));
  }
  process_result help = run_process({bindlet, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("exit status:\n  0  done\n"), std::string::npos) << help.out;
  // Every command takes --help, among its other options too, and then does
  // nothing else (command_line_test.cc checks what each help says).
  process_result build_help = run_process({bindlet, "help", "build"});
  for (std::vector<std::string> args : {std::vector<std::string>{"build", "--help"},
                                        {"build", dir / "ok.rexx", "--no-key", "--help"}}) {
    args.insert(args.begin(), bindlet);
    process_result r = run_process(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.out, build_help.out) << args[1];
    EXPECT_FALSE(file_exists(dir / "ok"));
  }
  process_result version = run_process({bindlet, "--version"});
  EXPECT_EQ(version.status, 0);
  // Compares the first 8 characters, the name and a blank, so that a new version number does not
  // break the test.
  EXPECT_EQ(version.out.compare(0, 8, "bindlet "), 0) << version.out;
}

TEST(BindletOptions, OutputNamedAfterTheProgramInTheCurrentFolder) {
  temp_dir dir;
  mkdir((dir / "tools").c_str(), 0755);
  mkdir((dir / "work").c_str(), 0755);
  // Two dots in the name: dropping the last extension alone gives report.v2, whereas cutting at
  // the first dot would give report.
  write_file(dir / "tools/report.v2.rexx", "say 'report' arg(1)\n");
  process_options in_work;
  // The program lies in tools and the command runs in work. The executable is then looked for in
  // work, which tells the current folder from the program's own.
  in_work.cwd = dir / "work";
  process_result r =
      run_process({bindlet, "build", "../tools/report.v2.rexx", "--no-key"}, in_work);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_process({dir / "work/report.v2", "x"}).out, "report x\n");
  // Attached short values: -oPATH.
  r = run_process({bindlet, "build", dir / "tools/report.v2.rexx", "--no-key", "-o" + dir / "r"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_process({dir / "r", "y"}).out, "report y\n");
}

// bindlet build tool/tool.rexx from the folder that holds tool/: the default
// output is that folder, and the message gives the -o that works.
TEST(BindletOptions, ADefaultOutputThatIsAFolderSuggestsAnother) {
  temp_dir dir;
  ASSERT_EQ(run_process({"mkdir", dir / "tool"}).status, 0);
  write_file(dir / "tool/tool.rexx", "say 'the tool'\n");
  process_options o;
  o.cwd = dir.path;
  process_result r = run_process({bindlet, "build", "tool/tool.rexx", "--no-key"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "bindlet: error: cannot write 'tool': exists and is a folder: give the output "
            "another path with -o (-o tool/tool puts it into the folder)\n");
  // The -o value is the one that the message above proposed, word for word, so the advice is shown
  // to work and not just to be printed.
  r = run_process({bindlet, "build", "tool/tool.rexx", "--no-key", "-o", "tool/tool"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_process({dir / "tool/tool"}).out, "the tool\n");
}

TEST(BindletOptions, OutputIntoAFolderGetsTheDefaultName) {
  temp_dir dir;
  ASSERT_EQ(run_process({"mkdir", "-p", dir / "tools", dir / "dist", dir / "other"}).status, 0);
  ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "linked").c_str()), 0);
  write_file(dir / "tools/report.v2.rexx", "say 'report' arg(1)\n");
  // A folder that exists, with or without the final slash; a link to one
  // with it (without, the link is the output, which is refused).
  struct {
    std::string output, made;
  } cases[] = {
      {dir / "dist/", dir / "dist/report.v2"},
      {dir / "dist", dir / "dist/report.v2"},
      {dir / "linked/", dir / "other/report.v2"},
      {dir / "tools/", dir / "tools/report.v2"},
  };
  for (const auto &c : cases) {
    // The first two cases make the same file, dist/report.v2. Without the removal the second could
    // pass on what the first had left. Where there is no such file yet, unlink fails and that does
    // not matter.
    unlink(c.made.c_str());
    process_result r =
        run_process({bindlet, "build", dir / "tools/report.v2.rexx", "--no-key", "-o", c.output});
    ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run_process({c.made, "x"}).out, "report x\n") << c.output;
  }
  // A folder that does not exist is named, and nothing is made.
  struct {
    // With a final slash the message names the file that would have been made, gone/report.v2.
    // Without one the last part is taken as the file, and the folder named as missing is
    // gone/deeper.
    std::string output, err;
  } missing[] = {
      {dir / "gone/", "bindlet: error: cannot write '" + dir / "gone/report.v2" +
                          "': the folder '" + dir / "gone" + "' does not exist\n"},
      {dir / "gone/deeper/app", "bindlet: error: cannot write '" + dir / "gone/deeper/app" +
                                    "': the folder '" + dir / "gone/deeper" + "' does not exist\n"},
  };
  for (const auto &c : missing) {
    process_result r =
        run_process({bindlet, "build", dir / "tools/report.v2.rexx", "--no-key", "-o", c.output});
    EXPECT_EQ(r.status, 3) << c.output;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir / "gone"));
  }
  // The default name must be one: a program without an extension, or from
  // standard input, has none.
  write_file(dir / "tools/plain", "say 1\n");
  process_result r =
      run_process({bindlet, "build", dir / "tools/plain", "--no-key", "-o", dir / "dist"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "bindlet: error: cannot name the output after '" + dir / "tools/plain" +
                       "', which has no extension to drop: give it with -o OUTPUT (bindlet build "
                       "--help)\n");
  r = run_process(
      {bindlet, "build", dir / "tools/report.v2.rexx", "--no-key", "-o", dir / "linked"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "bindlet: error: cannot write '" + dir / "linked" +
                       "': exists and is not a regular file\n");
  // record writes a file, never into a folder.
  r = run_process(
      {bindlet, "record", dir / "tools/report.v2.rexx", "--no-key", "-o", dir / "dist"});
  EXPECT_EQ(r.status, 3);
  // The last piece hands the rest of the message to the / that joins paths: it puts dir and a
  // slash before the text and does not mind that more than a path follows. The advice thus reads
  // dist/dist, since record uses no default name.
  EXPECT_EQ(r.err, "bindlet: error: cannot write '" + dir / "dist" +
                       "': exists and is a folder: give the output another path with -o (-o " +
                       dir / "dist/dist puts it into the folder)\n");
}

TEST(BindletOptions, VerboseShowsTheCompilerLineAndTheUserFlagsReachIt) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  process_options o;
  // The user's -O1 contradicts the -O0 that bindlet passes, which makes the order of the two
  // visible: a compiler obeys the last -O it is given.
  o.env = {"CXX=c++", "CXXFLAGS=-DUNUSED_MARK -O1", "LDFLAGS=-s"};
  // With --debug bindlet strips nothing itself: only LDFLAGS=-s can.
  process_result r = run_process(
      {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--debug", "-v"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.err);
  // An assertion, because the checks below index both lines and would read past the end of a
  // shorter list.
  ASSERT_EQ(lines.size(), 2u) << r.err;
  // The interpreter that the executable links, then the compiler's line.
  EXPECT_EQ(lines[0], "interpreter " + interpreter_named({}));
  // The user's flags follow bindlet's own, so that they win.
  EXPECT_EQ(lines[1].compare(0, 19, "c++ -std=c++17 -O0 "), 0) << lines[1];
  // own is the place of a flag that bindlet adds itself. If it were missing, own would be npos,
  // the greatest size_t, and the comparison below would fail too, so it needs no check of its own.
  size_t own = lines[1].find(" -w "), user = lines[1].find(" -DUNUSED_MARK -O1 -s ");
  EXPECT_NE(user, std::string::npos) << lines[1];
  EXPECT_LT(own, user) << lines[1];
  EXPECT_EQ(run_process({dir / "p"}).out, "p\n");
  // LDFLAGS=-s took effect: no symbol table is left.
  process_result sections = run_process({"readelf", "-S", "-W", dir / "p"});
  ASSERT_EQ(sections.status, 0);
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
  // A flag the compiler refuses fails the build: the flags are really passed.
  o.env = {"CXXFLAGS=-fno-such-flag-for-bindlet"};
  // A new output name, since p from the good build still exists and would hide whether the failed
  // build left a file.
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "q", "--no-key"}, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("-fno-such-flag-for-bindlet"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir / "q"));
}

TEST(Record, NameOptionAndTheRecordCommand) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  // The name holds a double quote, a backslash and a line feed, the characters that would end or
  // break a C++ string literal if they were written as they are.
  process_result r = run_process({bindlet, "record", dir / "p.rexx", "-o", dir / "p.cc", "--no-key",
                                  "--name", "my \"odd\" name\\\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string source = read_file(dir / "p.cc");
  // Escapes of three octal digits: \042 for the quote, \134 for the backslash, \012 for the line
  // feed. An octal escape stops after three digits, so the text that follows, as in \042odd,
  // cannot be taken into it.
  EXPECT_NE(source.find("const char *const ProgramName = \"my \\042odd\\042 name\\134\\012\";"),
            std::string::npos)
      << source;
  EXPECT_EQ(source.compare(0, 24, "// Generated by bindlet "), 0);
  // The same inputs give the same bytes, also on standard output.
  process_result again = run_process(
      {bindlet, "record", dir / "p.rexx", "-o", "-", "--no-key", "--name", "my \"odd\" name\\\n"});
  // This holds because of --no-key. With a key the record contains a salted hash and differs from
  // run to run, as a test further down expects.
  EXPECT_EQ(again.out, source);
}

}  // namespace

namespace {

// Packs the mark fixture with the key in a key file; returns the executable.
std::string pack_with_key(const temp_dir &dir, const std::string &name, const std::string &program,
                          const std::string &key_file_text) {
  // The text is written exactly as given, line end or not, so that callers can try the forms a key
  // file may take. The key proper is its first line.
  write_file(dir / (name + ".key"), key_file_text);
  return pack_text(dir, program, name, {"--key-file", dir / (name + ".key")});
}

TEST(Disclosure, RightKeyPrintsTheProgramBetweenTheBannersAndDoesNotRunIt) {
  temp_dir dir;
  const std::string mark = read_file(fixtures + "/mark.rexx");
  // The texts probe where a copy could go wrong: a missing final line end, CR LF next to LF,
  // control and high bytes, and no text at all, where the two banners must follow each other
  // directly.
  const std::string programs[] = {
      mark,
      mark + "/* no final line end */",
      "say 'a' /* control and high bytes: \x01\x1b\x7f\x80\xff */\r\n" + mark,
      "",
  };
  int n = 0;
  for (const std::string &program : programs) {
    std::string exe = pack_with_key(dir, "shown" + std::to_string(n++), program, "s3cret key\n");
    process_options o;
    o.cwd = dir.path;
    process_result r = run_process({exe, "--key=s3cret key"}, o);
    // The comparison covers every byte of the output, so a line end added after a program that
    // lacks one, or a changed CR LF, would fail it.
    EXPECT_EQ(r.out, banner_first + program + banner_last);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The mark fixture writes ran.mark into the current folder when it runs, and o.cwd makes that
    // dir. A missing file therefore shows that the program was printed and not run.
    EXPECT_FALSE(file_exists(dir / "ran.mark")) << "the program ran";
  }
}

TEST(Disclosure, OtherKeysAreRefused) {
  temp_dir dir;
  std::string exe = pack_with_key(dir, "guarded", read_file(fixtures + "/mark.rexx"), "abcdef");
  const std::string length_message =
      "Key supplied is not the correct length - must be 6 characters\n";
  const std::string key_message = "Key supplied is not the correct key\n";
  // Keys of six characters that differ in the last letter, in case or in the order of the letters
  // get the key message. Keys of 5, 1, 7 and 12 characters get the length message, also when they
  // begin with the right key, and the blank in "abcdef " counts as a character.
  struct {
    const char *arg;
    const std::string &err;
  } cases[] = {
      {"--key=abcdeg", key_message},     {"--key=Abcdef", key_message},
      {"--key=bcdefa", key_message},     {"--key=abcde", length_message},
      {"--key=a", length_message},       {"--key=abcdefg", length_message},
      {"--key=abcdef ", length_message}, {"--key=abcdefabcdef", length_message},
  };
  for (const auto &c : cases) {
    process_options o;
    o.cwd = dir.path;
    process_result r = run_process({exe, c.arg}, o);
    EXPECT_EQ(r.err, c.err) << c.arg;
    EXPECT_EQ(r.out, "") << c.arg;
    EXPECT_EQ(r.status, 1) << c.arg;
  }
  // This has to come before the runs below, which do create the mark.
  EXPECT_FALSE(file_exists(dir / "ran.mark")) << "a refused key ran the program";

  // What is not the disclosure form runs the program, the right key included.
  const std::vector<std::vector<std::string>> runs = {
      {"--key="}, {"--key=abcdef", "x"}, {"--KEY=abcdef"}};
  for (const auto &args : runs) {
    process_options o;
    o.cwd = dir.path;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    process_result r = run_process(argv, o);
    EXPECT_EQ(r.out, "ran\n") << args[0];
    EXPECT_EQ(r.status, 0);
  }
  // One line for each of the three runs, with 1, 2 and 1 arguments, in that order. The program
  // appends to the file, so a run by a refused key would have added a line here as well.
  EXPECT_EQ(read_file(dir / "ran.mark"),
            "the program ran with 1 arguments\nthe program ran with 2 arguments\n"
            "the program ran with 1 arguments\n");
}

TEST(Disclosure, KeyCheckWithoutItsMemorySaysSoAndNeverCallsTheKeyWrong) {
#ifdef BINDLET_SANITIZED_BUILD
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  temp_dir dir;
  std::string exe = pack_with_key(dir, "tight", read_file(fixtures + "/mark.rexx"), "abcdef");
  // The check takes 64 MiB; the executable itself starts in well under 20 MiB.
  const std::string no_memory = "No memory to check the key\n";
  struct {
    // In KiB, as ulimit -v takes it. The check's 64 MiB are 65536 KiB: 60000 lets the executable
    // start but not check a key, and 200000 has room for both. A key of the wrong length gets its
    // usual message even at 20000, so the length is compared before the memory is asked for.
    const char *limit_kib;
    const char *arg;
    std::string out;
    std::string err;
  } cases[] = {
      {"20000", "--key=abcdef", "", no_memory},
      {"20000", "--key=abcdeg", "", no_memory},
      {"60000", "--key=abcdef", "", no_memory},
      {"20000", "--key=abc", "", "Key supplied is not the correct length - must be 6 characters\n"},
      {"200000", "--key=abcdef", banner_first + read_file(fixtures + "/mark.rexx") + banner_last,
       ""},
      {"200000", "--key=abcdeg", "", "Key supplied is not the correct key\n"},
  };
  for (const auto &c : cases) {
    process_options o;
    o.cwd = dir.path;
    // The shell sets the limit on itself, and exec then replaces it with the executable, which
    // inherits the limit and whose status and output are seen directly. The path and the key come
    // in as $0 and $1, quoted, so the shell does not split or expand them.
    process_result r =
        run_process({"sh", "-c", std::string("ulimit -v ") + c.limit_kib + " && exec \"$0\" \"$1\"",
                     exe, c.arg},
                    o);
    EXPECT_EQ(r.out, c.out) << c.limit_kib << " " << c.arg;
    EXPECT_EQ(r.err, c.err) << c.limit_kib << " " << c.arg;
    // In this table an expected output is given just where the key is accepted, so an empty one
    // stands for status 1.
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << c.limit_kib << " " << c.arg;
  }
  EXPECT_FALSE(file_exists(dir / "ran.mark")) << "the program ran";
#endif
}

TEST(Disclosure, WithoutAKeyTheProgramGetsTheKeyArgumentAlone) {
  // A build without a key discloses nothing: "--key=..." is the program's own argument.
  temp_dir dir;
  std::string exe = pack_fixture(dir, "args");
  // The last value merely looks like something a program might take as its own option; the
  // bracketed output shows that the text after the equals sign arrives whole, blanks included.
  for (const char *arg : {"--key=x", "--key=anything at all", "--key=user42"}) {
    process_result r = run_process({exe, arg});
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_EQ(r.out, std::string("count 1\n1 [") + arg + "]\n") << arg;
    EXPECT_EQ(r.status, 0) << arg;
  }
}

// The key check is what needs libsodium's password hash; an executable
// without a key links neither, and is the smaller by most of its size.
TEST(Disclosure, WithoutAKeyTheExecutableHoldsNoPasswordHash) {
  temp_dir dir;
  const std::string program = read_file(fixtures + "/args.rexx");
  std::string keyed = pack_with_key(dir, "keyed", program, "abcdef");
  std::string unkeyed = pack_text(dir, program, "unkeyed", {"--no-key"});
  // libsodium's hash names its variants in the code that reads a digest.
  EXPECT_NE(read_file(keyed).find("argon2i$"), std::string::npos);
  // The search for the unkeyed file uses the shorter text, so that a trace of any variant would be
  // found. The check on the keyed file shows that such names do survive in an executable and that
  // the search means something.
  EXPECT_EQ(read_file(unkeyed).find("argon2"), std::string::npos);
#ifndef BINDLET_SANITIZED_BUILD
  // (A sanitized build's executables carry the sanitizers' runtime besides.)
  EXPECT_LT(read_file(unkeyed).size() * 2, read_file(keyed).size());
#endif
  // The same argument to both executables: the one without a key hands it to the program, the one
  // with a key takes it as a request to show the text.
  process_result r = run_process({unkeyed, "--key=abcdef"});
  EXPECT_EQ(r.out, "count 1\n1 [--key=abcdef]\n");
  EXPECT_EQ(r.status, 0);
  r = run_process({keyed, "--key=abcdef"});
  EXPECT_EQ(r.out, banner_first + program + banner_last);
  EXPECT_EQ(r.status, 0);
}

TEST(Disclosure, KeyFileFormsAndTheKeyAppearsNowhere) {
  temp_dir dir;
  const std::string key = "Zq7-unlikely-key-text-41";
  // The first line only, without its line end (also a CRLF one).
  for (const std::string &text : {key, key + "\n", key + "\r\nsecond line\n"}) {
    // The three builds share the name k, and each replaces the one before, which is allowed as
    // bindlet made it. The last one stays and is searched for the key's bytes below.
    std::string exe = pack_with_key(dir, "k", "say 'x'\n", text);
    process_result r = run_process({exe, "--key=" + key});
    EXPECT_EQ(r.out, banner_first + "say 'x'\n" + banner_last);
    EXPECT_EQ(r.status, 0);
  }
  // Standard input.
  write_file(dir / "in.rexx", "say 'in'\n");
  process_options o;
  // Used for the build and for both record runs below, so the three get the same key and differ in
  // nothing but what bindlet adds itself.
  o.input = key + "\n";
  process_result b =
      run_process({bindlet, "build", dir / "in.rexx", "-o", dir / "in", "--key-file", "-"}, o);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(run_process({dir / "in", "--key=" + key}).status, 0);

  // Neither the executable nor the record source holds the key's bytes.
  process_result rec =
      run_process({bindlet, "record", dir / "in.rexx", "-o", dir / "in.cc", "--key-file", "-"}, o);
  ASSERT_EQ(rec.status, 0) << rec.err;
  for (const std::string &file : {dir / "in", dir / "k", dir / "in.cc"}) {
    std::string data = read_file(file);
    ASSERT_FALSE(data.empty()) << file;
    EXPECT_EQ(data.find(key), std::string::npos) << file;
    // The first 12 characters, Zq7-unlikely, are searched for as well, so that a key stored in
    // pieces or cut short would still be found.
    EXPECT_EQ(data.find(key.substr(0, 12)), std::string::npos) << file;
  }
  // Two builds with the same key hash it with different salts.
  process_result rec2 =
      run_process({bindlet, "record", dir / "in.rexx", "-o", "-", "--key-file", "-"}, o);
  EXPECT_NE(rec2.out, read_file(dir / "in.cc"));
  // The digest is kept in the text form that begins with the name of the hash, argon2id, and
  // carries its salt along. That is why the two records differ although their inputs are the same.
  EXPECT_NE(rec2.out.find("const char key_digest[] = \"$argon2id$"), std::string::npos) << rec2.out;
}

struct terminal_result {
  int status = -1;          // exit status, or -1 when it did not end by itself
  std::string screen;       // everything the process wrote on the terminal
  bool echo_after = false;  // the terminal echoes again once the process has ended
};

// Runs argv on a fresh pseudo-terminal, its standard input, output and error.
// Whenever the screen ends with the next prompt of the dialogue, types that
// prompt's answer. Gives up after 30 seconds. With keep_cr, the terminal
// passes a carriage return on as it is typed, instead of as a line feed.
terminal_result run_on_terminal(const std::vector<std::string> &argv,
                                const std::vector<std::pair<std::string, std::string>> &dialogue,
                                bool keep_cr = false) {
  terminal_result result;
  int master = -1;
  // The child gets the new terminal as its controlling terminal and as its three standard streams.
  // The parent holds the master side: it reads there what the child prints, and what it writes
  // there arrives as if typed.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    struct termios t;
    // Done in the child before the exec, so the terminal is set before the program can read from
    // it. The settings belong to the terminal and not to the process, so they outlast the exec.
    if (keep_cr && tcgetattr(STDIN_FILENO, &t) == 0) {
      t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
      tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    std::vector<char *> args;
    // The pointers lead into the strings of argv, which live until the exec replaces the process.
    // execv wants the list to end with a null pointer.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when the exec failed. _exit leaves at once, without the exit handlers and
    // buffered output that the child copied from the test process. 127 is the status a shell gives
    // for a command it cannot run.
    _exit(127);
  }
  EXPECT_GT(pid, 0) << strerror(errno);
  if (pid <= 0) return result;
  size_t next = 0;
  time_t deadline = time(nullptr) + 30;
  for (;;) {
    if (next < dialogue.size()) {
      const std::string &prompt = dialogue[next].first;
      const std::string &screen = result.screen;
      // The size is tested first, as the subtraction would wrap around on a screen shorter than
      // the prompt. Just the end of the screen is compared, and next moves on with each answer, so
      // an answer is typed once and not before its prompt is out.
      if (screen.size() >= prompt.size() &&
          screen.compare(screen.size() - prompt.size(), prompt.size(), prompt) == 0) {
        std::string typed = dialogue[next++].second;
        EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      }
    }
    struct pollfd p = {master, POLLIN, 0};
    // The wait is cut to 100 ms so that the deadline is looked at even while the process prints
    // nothing. An interrupted poll is no error and leads to another round.
    if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
    if (time(nullptr) > deadline) {
      ADD_FAILURE() << "no end after 30 seconds; the screen so far: " << result.screen;
      kill(pid, SIGKILL);
      break;
    }
    // Without this the read below would block when nothing has come, and the deadline would no
    // longer be checked.
    if (p.revents == 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    // The terminal reads as ended (EIO) once the process has closed it.
    if (n <= 0) break;
    result.screen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  // Reaps the child on every way out of the loop. After the kill it ended by a signal, WIFEXITED
  // is false, and status keeps its -1, which no case expects.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  struct termios t;
  // Asked through the master, which still reaches the terminal's settings after the child has
  // ended, and therefore before the close.
  result.echo_after = tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
  close(master);
  return result;
}

TEST(Disclosure, KeyFromATerminalIsAskedForTwiceWithoutEcho) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  const std::string first = "Disclosure key: ", again = "Disclosure key again: ";
  const std::string key = "a typed key 9";
  struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> dialogue;
    int status;
    // The whole screen is compared, and the keys typed are not in it, which is how the missing
    // echo is shown. Line ends are CR LF because the terminal turns a line feed that is written
    // into both.
    std::string screen;
    bool keep_cr = false;
  } cases[] = {
      {"the same key twice",
       {{first, key + "\n"}, {again, key + "\n"}},
       0,
       first + "\r\n" + again + "\r\n"},
      {"a terminal that keeps carriage returns",
       {{first, key + "\r"}, {again, key + "\r"}},
       0,
       first + "\r\n" + again + "\r\n",
       true},
      {"two keys that differ",
       {{first, key + "\n"}, {again, key + "x\n"}},
       1,
       first + "\r\n" + again + "\r\n" +
           "bindlet: error: cannot use the key file '-': the two keys typed differ\r\n"},
      {"an empty key",
       {{first, "\n"}},
       1,
       first + "\r\nbindlet: error: cannot use the key file '-': the key is empty\r\n"},
  };
  for (const auto &c : cases) {
    terminal_result r =
        run_on_terminal({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--key-file", "-"},
                        c.dialogue, c.keep_cr);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.screen, c.screen) << c.what;
    EXPECT_TRUE(r.echo_after) << c.what;
    // The executable must exist exactly when the build succeeded, so a refused key must leave no
    // file.
    EXPECT_EQ(file_exists(dir / "p"), c.status == 0) << c.what;
    if (c.status == 0) {
      // The key is given here without a line end. That it fits also in the case with carriage
      // returns shows that the CR typed at the end did not become part of the key.
      process_result shown = run_process({dir / "p", "--key=" + key});
      EXPECT_EQ(shown.out, banner_first + "say 'p'\n" + banner_last);
      // Removed so that the next case starts without the file; otherwise the cases that fail would
      // find it and be reported wrongly.
      unlink((dir / "p").c_str());
    }
  }
}

TEST(Disclosure, KeyFilesThatCannotBeUsed) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  write_file(dir / "empty.key", "");
  // Only the first line counts as the key. With that line empty the file is refused, and the text
  // on the second line is not taken in its place.
  write_file(dir / "blank-line.key", "\nkey on the second line\n");
  // The length 6 is given because a string made from the literal alone would stop at the NUL byte
  // and hold just "ab", which is a usable key.
  write_file(dir / "nul.key", std::string("ab\0cd\n", 6));
  mkdir((dir / "folder.key").c_str(), 0755);
  struct {
    const char *file;
    const char *reason;
  } cases[] = {
      {"missing.key", "No such file or directory"},
      {"empty.key", "the key is empty"},
      {"blank-line.key", "the key is empty"},
      {"nul.key", "the key holds a NUL byte"},
      {"folder.key", "is a directory"},
  };
  for (const auto &c : cases) {
    process_result r = run_process(
        {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--key-file", dir / c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err,
              "bindlet: error: cannot use the key file '" + dir / c.file + "': " + c.reason + "\n");
    EXPECT_FALSE(file_exists(dir / "p"));
  }
}

}  // namespace
