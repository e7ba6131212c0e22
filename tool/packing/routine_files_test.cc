// Unit tests of routine files: their names, the checks on them, and the
// warnings for calls that no bundled routine answers.
#include "packing/routine_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(RoutineName, IsTheFileNameLessItsLastExtensionInUpperCase) {
  struct {
    const char *path, *name;
    bool symbol;
  } cases[] = {
      {"lib/isPrime.rexx", "ISPRIME", true},
      {"greet.rexx", "GREET", true},
      {"a/b/sort_list.cmd", "SORT_LIST", true},
      {"x.y.rexx", "X.Y", true},
      {"noext", "NOEXT", true},
      {"what?.rexx", "WHAT?", true},
      {"$x@#!.rexx", "$X@#!", true},
      {"2fast.rexx", "2FAST", false},
      {".hidden", ".HIDDEN", false},
      {"a-b.rexx", "A-B", false},
      {"sp ace.rexx", "SP ACE", false},
      {"d\xc3\xa9j\xc3\xa0.rexx", "D\xc3\xa9J\xc3\xa0", false},
      {".rexx", ".REXX", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(routine_name(c.path), c.name) << c.path;
    EXPECT_EQ(is_routine_symbol(routine_name(c.path)), c.symbol) << c.path;
  }
}

TEST(CallReachesRoutine, AsTheInterpretersSearchMeetsTheLauncher) {
  struct {
    const char *written, *name, *file_name;
    bool reaches;
  } cases[] = {
      {"ISPRIME", "ISPRIME", "isPrime.rexx", true},
      {"isPrime", "ISPRIME", "isPrime.rexx", true},
      {"isprime", "ISPRIME", "isPrime.rexx", false},
      {"isPrime.rexx", "ISPRIME", "isPrime.rexx", true},
      {"ISPRIME", "ISPRIME", "isPrime.REXX", true},
      {"isPrime", "ISPRIME", "isPrime.REXX", false},
      {"TWICE", "TWICE", "twice", true},
      {"twice", "TWICE", "twice", true},
      {"Twice", "TWICE", "twice", false},
      {"X", "X", "x.txt", true},
      {"X.TXT", "X", "x.txt", false},
      {"Y", "X", "x.rexx", false},
      // The interpreter takes a name ending in .r?, .re?, .cm? or .rex? as
      // suffixed already, and adds no suffix to it.
      {"w.rx", "W.RX", "w.rx.rexx", false},
      {"w.ra", "W.RA", "w.ra.cmd", false},
      {"w.rez", "W.REZ", "w.rez.rexx", false},
      {"w.cmx", "W.CMX", "w.cmx.rx", false},
      {"w.rexz", "W.REXZ", "w.rexz.rex", false},
      {"w.rx.rexx", "W.RX", "w.rx.rexx", true},
      {"W.RX", "W.RX", "w.rx.rexx", true},
      {"w.r", "W.R", "w.r.rexx", true},
      {"w.rxyz", "W.RXYZ", "w.rxyz.rexx", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(call_reaches_routine(c.written, c.name, c.file_name), c.reaches)
        << c.written << " " << c.file_name;
  }
}

TEST(CheckRoutineFiles, RefusesNamesThatClashOrAreNoSymbolsAndTheProgramAgain) {
  struct {
    std::vector<std::string> routines;
    const char *message;
  } cases[] = {
      {{}, ""},
      {{"lib/a.rexx", "lib/b.rexx"}, ""},
      {{"lib/a.rexx", "other/A.cmd"},
       "cannot bundle the routine 'other/A.cmd': its name, A, is also that of 'lib/a.rexx' "
       "(names are matched in any case)"},
      // The same file twice is no clash of names.
      {{"lib/a.rexx", "lib/b.rexx", "lib/a.rexx"}, "'lib/a.rexx' is given twice"},
      {{"lib/2x.rexx"},
       "cannot bundle the routine 'lib/2x.rexx': its name, 2X, is not a REXX symbol"},
      {{"main.rexx"}, "cannot bundle the routine 'main.rexx': it is the main program"},
      // The file name stands on a line of its own when the executable discloses it.
      {{"lib/a.re\nxx"},
       "cannot bundle the routine 'lib/a.re\nxx': its file name holds a control character"},
      {{"li\tb/a.rexx"}, ""},
      {{"-"}, "cannot bundle the routine '-': a routine cannot come from standard input"},
      {{""}, "a routine's path is empty"},
  };
  for (const auto &c : cases) EXPECT_EQ(check_routine_files("main.rexx", c.routines), c.message);
}

// The same file reached by other paths is found as the same, at whatever
// distance in the list, among many files.
TEST(CheckRoutineFiles, FindsTheSameFileByAnyPathAmongMany) {
  char dir_template[] = "/tmp/routine-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(dir + "/r" + std::to_string(i) + ".rexx");
    std::ofstream(many.back()) << "return " << i << "\n";
  }
  const std::string main = dir + "/main.rexx";
  std::ofstream(main) << "say 1\n";
  ASSERT_EQ(link((dir + "/r7.rexx").c_str(), (dir + "/hard.rexx").c_str()), 0);
  ASSERT_EQ(symlink("r250.rexx", (dir + "/soft.rexx").c_str()), 0);
  ASSERT_EQ(symlink("main.rexx", (dir + "/again.rexx").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> paths = many;
    paths.insert(paths.end(), tail.begin(), tail.end());
    return paths;
  };
  struct {
    std::vector<std::string> routines;
    std::string message;
  } cases[] = {
      {many, ""},
      {with({dir + "/hard.rexx"}),
       "'" + dir + "/hard.rexx' is given twice, also as '" + dir + "/r7.rexx'"},
      {with({dir + "/soft.rexx"}),
       "'" + dir + "/soft.rexx' is given twice, also as '" + dir + "/r250.rexx'"},
      {with({dir + "/sub/../r0.rexx"}),
       "'" + dir + "/sub/../r0.rexx' is given twice, also as '" + dir + "/r0.rexx'"},
      {with({dir + "/r299.rexx"}), "'" + dir + "/r299.rexx' is given twice"},
      {with({dir + "/again.rexx"}),
       "cannot bundle the routine '" + dir + "/again.rexx': it is the main program"},
      {with({dir + "/sub/R3.cmd"}), "cannot bundle the routine '" + dir +
                                        "/sub/R3.cmd': its name, R3, is also that of '" + dir +
                                        "/r3.rexx' (names are matched in any case)"},
      // A file that is not there is told by its path alone.
      {with({dir + "/none.rexx", dir + "/none.rexx"}), "'" + dir + "/none.rexx' is given twice"},
  };
  for (const auto &c : cases) EXPECT_EQ(check_routine_files(main, c.routines), c.message);
  // r7.rexx clashes by name with R7.cmd (not there) and is the file that
  // hard.rexx is: the one given earlier is named.
  std::vector<std::string> clash = {dir + "/sub/R7.cmd", dir + "/hard.rexx", dir + "/r7.rexx"};
  EXPECT_EQ(check_routine_files(main, clash),
            "cannot bundle the routine '" + dir + "/r7.rexx': its name, R7, is also that of '" +
                dir + "/sub/R7.cmd' (names are matched in any case)");
  clash = {dir + "/hard.rexx", dir + "/sub/R7.cmd", dir + "/r7.rexx"};
  EXPECT_EQ(check_routine_files(main, clash),
            "'" + dir + "/r7.rexx' is given twice, also as '" + dir + "/hard.rexx'");
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(UnbundledCallWarnings, OncePerNameForCallsThatNothingBundledAnswers) {
  const std::string tail =
      ", which is not in the executable: at run time the interpreter looks for it on "
      "REGINA_MACROS and PATH";
  // The routines' own calls count, and a routine's labels answer only its own calls.
  std::vector<packed_file> files = {
      {"main.rexx", "call greet\nx = helper(1)\ny = local(2)\nexit\nlocal: return 1\n"},
      {"lib/Greet.rexx", "say helper(2) other(3)\nz = local(4)\nreturn\n"},
  };
  EXPECT_EQ(unbundled_call_warnings(files),
            (std::vector<std::string>{"'main.rexx' line 2 calls HELPER" + tail,
                                      "'lib/Greet.rexx' line 1 calls OTHER" + tail,
                                      "'lib/Greet.rexx' line 2 calls LOCAL" + tail}));
  // A bundled routine answers calls in any case, from every file.
  files.push_back({"lib/helper.rexx", "return 1\n"});
  files.push_back({"lib/OTHER.cmd", "return 1\n"});
  files.push_back({"lib/local.rexx", "return 1\n"});
  EXPECT_EQ(unbundled_call_warnings(files), std::vector<std::string>{});
  // A string in another case than the file's and not in upper case is looked
  // for as written, which no bundled file answers; the folders looked in are named.
  files.push_back({"lib/last.rexx", "say 'greet'() 'Greet'() 'GREET'()\n"});
  EXPECT_EQ(
      unbundled_call_warnings(files, {"lib", "more"}),
      std::vector<std::string>{"'lib/last.rexx' line 1 calls GREET, which is not in the "
                               "executable (no file in 'lib' or 'more' answers it): at run "
                               "time the interpreter looks for it on REGINA_MACROS and PATH"});
  files.pop_back();
  // With RxFuncAdd anywhere, the name may come from a function package.
  std::vector<packed_file> loads = {
      {"main.rexx", "call setup\ncall myfunc\n"},
      {"lib/setup.rexx", "call RxFuncAdd 'MyLoad', 'mylib', 'MyLoad'\n"},
  };
  EXPECT_EQ(unbundled_call_warnings(loads),
            std::vector<std::string>{"'main.rexx' line 2 calls MYFUNC" + tail +
                                     ", unless a function package loaded with RxFuncAdd has it"});
  // regutil loaded whole by one file answers every file's calls of its
  // functions, and only of its functions.
  loads[1].text = "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\ncall SysLoadFuncs\n";
  loads[0].text = "call setup\nsay SysFileTree('*', 'f.') SysSleep(0)\ncall myfunc\n";
  EXPECT_EQ(unbundled_call_warnings(loads),
            std::vector<std::string>{"'main.rexx' line 3 calls MYFUNC" + tail +
                                     ", unless a function package loaded with RxFuncAdd has it"});
}

// The built-in functions are those of the interpreter built for: GETENV is
// one of the standalone interpreter's, not of the system's.
TEST(UnbundledCallWarnings, KnowTheInterpreterBuiltFor) {
  std::vector<packed_file> files = {{"main.rexx", "say getenv('HOME') getpath()\n"}};
  const std::string tail =
      ", which is not in the executable: at run time the interpreter looks for it on "
      "REGINA_MACROS and PATH";
  EXPECT_EQ(unbundled_call_warnings(files, {}, system_interpreter),
            std::vector<std::string>{"'main.rexx' line 1 calls GETENV" + tail});
  EXPECT_EQ(unbundled_call_warnings(files, {}, standalone_interpreter),
            std::vector<std::string>{"'main.rexx' line 1 calls GETPATH" + tail});
  files.push_back({"lib/getenv.rexx", "return 'mine'\n"});
  EXPECT_EQ(builtin_routine_warnings(files, system_interpreter), std::vector<std::string>{});
  EXPECT_EQ(builtin_routine_warnings(files, standalone_interpreter),
            std::vector<std::string>{
                "the routine 'lib/getenv.rexx' is named like the built-in function GETENV: the "
                "interpreter calls the built-in function and never that file"});
}

TEST(BuiltinRoutineWarnings, NameRoutinesThatABuiltInFunctionHides) {
  std::vector<packed_file> files = {
      {"date.rexx", "say date()\n"},  // the program may have any name
      {"lib/Left.rexx", "return 'mine'\n"},
      {"lib/helper.rexx", "return 1\n"},
      {"lib/TIME", "return 2\n"},
  };
  EXPECT_EQ(builtin_routine_warnings(files),
            (std::vector<std::string>{
                "the routine 'lib/Left.rexx' is named like the built-in function LEFT: the "
                "interpreter calls the built-in function and never that file",
                "the routine 'lib/TIME' is named like the built-in function TIME: the "
                "interpreter calls the built-in function and never that file"}));
  EXPECT_EQ(builtin_routine_warnings({files[0], files[2]}), std::vector<std::string>{});
}

}  // namespace
