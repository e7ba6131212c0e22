// Packed executables under valgrind's memcheck: each run gives the same output
// and status as without it, with no invalid read or write, no use of
// uninitialised memory and no leaked block on the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

const std::string valgrind = VALGRIND_COMMAND;

// A program large enough for the launcher to prepare its heap for it; it
// says how many lines add to n, which *lines receives.
std::string large_program(int *lines) {
  std::string p = "n = 0\n";
  for (*lines = 0; p.size() < 300 * 1024; ++*lines) {
    p += "n = n + 1 /* a line that makes the program larger */\n";
  }
  return p + "say n\n";
}

TEST(Memcheck, PackedExecutablesRunCleanUnderValgrind) {
  temp_dir dir;
  std::string args = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "args");
  std::string joined = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "joined",
                                    {"--no-key", "--call-type", "command"});
  std::string bad =
      pack_program(bindlet, dir, "say 'before'\nsay 1 +\n", "bad", {"--no-key", "--no-check"});
  int lines = 0;
  std::string large = pack_program(bindlet, dir, large_program(&lines), "large");
  // Started from the tokenized image: its check, its expansion and the run.
  std::string args_precompiled = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"),
                                              "args_precompiled", {"--no-key", "--precompile"});
  std::string large_precompiled = pack_program(bindlet, dir, large_program(&lines),
                                               "large_precompiled", {"--no-key", "--precompile"});
  write_file(dir / "k.txt", "the key of this test\n");
  const std::string shown = "say 'shown'\n";
  std::string keyed = pack_program(bindlet, dir, shown, "keyed", {"--key-file", dir / "k.txt"});
  // Routines: calls nested three deep, a recursive one, one that fails, the
  // queue shared with each call, and their disclosure.
  write_file(dir / "twice.rexx", "return arg(1) * 2\n");
  write_file(dir / "outer.rexx", "queue 'from outer'\nreturn twice(arg(1)) + fact(3)\n");
  write_file(dir / "fact.rexx", "if arg(1) <= 1 then return 1\nreturn arg(1) * fact(arg(1) - 1)\n");
  write_file(dir / "fails.rexx", "return 'a' + 1\n");
  const std::string caller =
      "say outer(5)\ncall twice 4\nsay result\ncall fails\nparse pull line\nsay line rc\n";
  std::string routines = pack_program(bindlet, dir, caller, "routines",
                                      {dir / "twice.rexx", dir / "outer.rexx", dir / "fact.rexx",
                                       dir / "fails.rexx", "--key-file", dir / "k.txt"});
  // Routines of executables whose paths leave little or no room for a
  // routine's file name after them.
  write_file(dir / "where.rexx", "parse source . . me\nreturn me\n");
  std::string fits = move_to_path_of_length(
      pack_program(bindlet, dir, "say where()\n", "fits", {dir / "where.rexx", "--no-key"}), dir,
      4084);
  std::string too_long = move_to_path_of_length(
      pack_program(bindlet, dir, "say where()\n", "long", {dir / "where.rexx", "--no-key"}), dir,
      4090);
  // Data files: expanded on their threads, read, and refused for writing.
  std::string lines_text;
  for (int i = 0; i < 200000; ++i) lines_text += "line " + std::to_string(i) + "\n";
  write_file(dir / "lines.txt", lines_text);
  const std::string reader =
      "parse source . . me\nhere = left(me, lastpos('/', me))\nf = here'lines.txt'\n"
      "say length(charin(f, 1, chars(f))) lines(f) linein(f)\nsay lineout(f, 'x')\n";
  std::string data_exe =
      pack_program(bindlet, dir, reader, "data", {"--data", dir / "lines.txt", "--no-key"});
  unlink((dir / "lines.txt").c_str());
  // Every case runs as it is; under valgrind too, those that reach a part of
  // the launcher's memory handling that no other case reaches: the joined and
  // the listed arguments, the result read after the interpreter's error, the
  // image's expansion, routines served and disclosed, the search at the
  // longest path and the data files' threads. The others take the same paths
  // (a second large or precompiled program, a disclosure without routines, a
  // path too long for routines) or none that handles memory (a refused key,
  // too many arguments); the key's hash made most of their time under valgrind.
  struct {
    const char *what;
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int status;
    bool under_valgrind;
  } cases[] = {
      {"arguments joined into one",
       {joined, "one", "two words", ""},
       "count 1\n1 [one two words ]\n",
       "",
       0,
       true},
      {"a normal run",
       {args, "one", "two words", ""},
       "count 3\n1 [one]\n2 [two words]\n3 []\n",
       "",
       0,
       true},
      {"a syntax error",
       {bad},
       "",
       "Error 64 running \"" + bad +
           "\": [Syntax error while parsing]\n"
           "Error 64.1: [Syntax error at line 2]\nError from Rexx interpreter: -64\n",
       256 - 64,
       true},
      {"a large program", {large}, std::to_string(lines) + "\n", "", 0, false},
      {"a precompiled run",
       {args_precompiled, "one", "two words", ""},
       "count 3\n1 [one]\n2 [two words]\n3 []\n",
       "",
       0,
       true},
      {"a large precompiled program",
       {large_precompiled},
       std::to_string(lines) + "\n",
       "",
       0,
       false},
      {"a disclosure",
       {keyed, "--key=the key of this test"},
       banner_first + shown + banner_last,
       "",
       0,
       false},
      {"a refused key",
       {keyed, "--key=the key of this tesx"},
       "",
       "Key supplied is not the correct key\n",
       1,
       false},
      {"routine calls",
       {routines},
       "16\n8\nfrom outer 41\n",
       "     1 +++    return 'a' + 1\n     4 +++ call fails\nError 41 running \"" + routines +
           "/FAILS.rexx\", line 1: Bad arithmetic conversion\n       +++ RC=41 +++\n",
       0,
       true},
      {"a disclosure of routines",
       {routines, "--key=the key of this test"},
       banner_first + caller + banner_last + "twice.rexx\n" + banner_first +
           read_file(dir / "twice.rexx") + banner_last + "outer.rexx\n" + banner_first +
           read_file(dir / "outer.rexx") + banner_last + "fact.rexx\n" + banner_first +
           read_file(dir / "fact.rexx") + banner_last + "fails.rexx\n" + banner_first +
           read_file(dir / "fails.rexx") + banner_last,
       "",
       0,
       true},
      {"routines at a path of 4,084 characters", {fits}, fits + "/WHERE.rexx\n", "", 0, true},
      {"routines at a path too long for them",
       {too_long},
       "/proc/self/exe/WHERE.rexx\n",
       "",
       0,
       false},
      {"data files", {data_exe}, std::to_string(lines_text.size()) + " 0 \n1\n", "", 0, true},
      {"too many arguments",
       {args, "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",
        "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23",
        "24", "25", "26", "27", "28", "29", "30", "31", "32", "33"},
       "",
       "Too many arguments: 33 given, the program can take at most 32 (a program built with "
       "--static takes any number, one argument each; with --call-type command, any number as "
       "one string)\n",
       1,
       false},
  };
  int n = 0;
  for (const auto &c : cases) {
    process_result plain = run_process(c.argv);
    EXPECT_EQ(plain.out, c.out) << c.what;
    EXPECT_EQ(plain.err, c.err) << c.what;
    EXPECT_EQ(plain.status, c.status) << c.what;
    if (!c.under_valgrind) continue;

    // Errors and leaks go to the log, and make the status 99.
    std::string log = dir / ("memcheck" + std::to_string(n++) + ".log");
    std::vector<std::string> argv = {valgrind,
                                     "-q",
                                     "--error-exitcode=99",
                                     "--leak-check=full",
                                     "--show-leak-kinds=definite,indirect,possible",
                                     "--errors-for-leak-kinds=definite,indirect,possible",
                                     "--track-origins=yes",
                                     "--log-file=" + log};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    process_result checked = run_process(argv);
    EXPECT_EQ(read_file(log), "") << c.what;
    EXPECT_EQ(checked.out, c.out) << c.what;
    EXPECT_EQ(checked.err, c.err) << c.what;
    EXPECT_EQ(checked.status, c.status) << c.what;
  }
}

}  // namespace
