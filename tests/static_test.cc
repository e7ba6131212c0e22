// Standalone executables (bindlet build --static): that they link nothing,
// run the same where no library and no file of the machine can be found, take
// any number of arguments and hold the regutil package, as the standalone
// interpreter's own command runs the same programs, and that the syntax check
// is that interpreter's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "hidden.h"
#include "packing.h"
#include "process.h"

namespace {

// The standalone interpreter's own command, which --static executables link.
const std::string standalone_regina = interpreter_for({"--static"});

// What readelf says of an executable: the program interpreter it asks for
// ("" for none) and its NEEDED entries.
struct dynamic_part {
  std::string loader;
  std::vector<std::string> needed;
};
dynamic_part dynamic_part_of(const std::string &exe) {
  dynamic_part d;
  process_result r = run_process({"readelf", "-d", "-l", "-W", exe});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string &line : split_lines(r.out)) {
    size_t at = line.find("Shared library: [");
    if (at != std::string::npos) d.needed.push_back(line.substr(at + 17, line.find(']') - at - 17));
    at = line.find("[Requesting program interpreter: ");
    if (at != std::string::npos) d.loader = line.substr(at + 33, line.find(']', at) - at - 33);
  }
  return d;
}

TEST(Static, LinksNothingAtAll) {
  temp_dir dir;
  std::string program = read_file(fixtures + "/args.rexx");
  std::string shared = pack_program(bindlet, dir, program, "shared");
  // ldd and readelf do see the interpreter in an executable that loads it.
  EXPECT_EQ(linked_libraries(shared).count("libregina.so.3"), 1u);
  EXPECT_NE(dynamic_part_of(shared).loader, "");
  // With the regutil package too.
  const std::string loads = "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n";
  for (const std::string &text : {program, loads + program}) {
    std::string standalone =
        pack_program(bindlet, dir, text, "standalone", {"--no-key", "--static"});
    dynamic_part d = dynamic_part_of(standalone);
    EXPECT_EQ(d.loader, "") << text;
    EXPECT_EQ(d.needed, std::vector<std::string>()) << text;
    process_result r = run_process({"ldd", standalone});
    EXPECT_NE((r.out + r.err).find("not a dynamic executable"), std::string::npos)
        << r.out << r.err;
  }
}

TEST(Static, RunsTheSameWhereTheSharedLibrariesCannotBeFound) {
  temp_dir dir;
  write_file(dir / "one.glob", "");
  write_file(dir / "key", "standalone key\n");
  struct run {
    std::string name;
    std::string program;
    std::vector<std::string> options;
    std::vector<std::string> args;
  } runs[] = {
      {"args", read_file(fixtures + "/args.rexx"), {"--no-key"}, {"a", "", "b c"}},
      {"shell",
       read_file(fixtures + "/shell.rexx"),
       {"--no-key", "--call-type", "subroutine"},
       {dir.path}},
      {"status", "say 'out'\nexit 7\n", {"--no-key"}, {}},
      {"string", "exit ' 1e2 '\n", {"--no-key"}, {}},
      {"hangup",
       "call on halt\n'kill -1' getpid()\nnop\nexit 0\nhalt: say condition('D') sigl; exit 4\n",
       {"--no-key"},
       {}},
      {"syntax", "say 'before'\nsay 1 +\n", {"--no-key", "--no-check"}, {}},
      {"runtime", "say 'a'\nsay 1 / 0\n", {"--no-key"}, {}},
      {"regutil",
       "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\ncall SysLoadFuncs\n"
       "interpret 'say SysGetErrorText(2)'\n",
       {"--no-key"},
       {}},
      {"shown", "say 'not run'\n", {"--key-file", dir / "key"}, {"--key=standalone key"}},
      {"refused", "say 'not run'\n", {"--key-file", dir / "key"}, {"--key=standalone kez"}},
  };

  // Each program built standalone and run on this machine as it is: what it
  // must give where the machine has no interpreter. The shared build of the
  // first tells which files to hide.
  std::vector<process_result> expected;
  hidden_paths hide;
  for (const run &r : runs) {
    std::vector<std::string> options = r.options;
    options.push_back("--static");
    std::string exe = pack_program(bindlet, dir, r.program, r.name, options);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    expected.push_back(run_process(argv));
    if (hide.files.empty()) {
      // The shared libraries of all three, in the folder where the loader
      // finds the interpreter's.
      std::string shared = pack_program(bindlet, dir, r.program, "shared", r.options);
      std::string regina = linked_libraries(shared)["libregina.so.3"];
      ASSERT_NE(regina, "");
      std::vector<std::string> found = matching_files(regina);
      ASSERT_EQ(found.size(), 1u) << regina;
      std::string libdir = found[0].substr(0, found[0].rfind('/'));
      for (const char *stem : {"/libregina.so", "/libsodium.so", "/libz.so"}) {
        std::vector<std::string> files = matching_files(libdir + stem + "*");
        EXPECT_FALSE(files.empty()) << stem;
        hide.files.insert(hide.files.end(), files.begin(), files.end());
      }
      // Regina's message files and external function packages, which a
      // machine without the interpreter lacks too.
      for (const std::string &folder :
           {std::string("/usr/share/regina-rexx"), libdir + "/regina-rexx"}) {
        if (file_exists(folder)) hide.folders.push_back(folder);
      }
    }
  }
  EXPECT_EQ(expected[0].out, "count 3\n1 [a]\n2 []\n3 [b c]\n");
  EXPECT_EQ(expected[7].out, "No such file or directory\n");

  // Without them the shared build cannot start at all.
  process_result r;
  std::string why;
  if (!run_hidden(hide, {dir / "shared", "a"}, process_options(), &r, &why)) GTEST_SKIP() << why;
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("libregina.so.3: cannot open shared object file"), std::string::npos)
      << r.err;

  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
    std::vector<std::string> argv = {dir / runs[i].name};
    argv.insert(argv.end(), runs[i].args.begin(), runs[i].args.end());
    ASSERT_TRUE(run_hidden(hide, argv, process_options(), &r, &why)) << why;
    EXPECT_EQ(r.out, expected[i].out) << runs[i].name;
    EXPECT_EQ(r.err, expected[i].err) << runs[i].name;
    EXPECT_EQ(r.status, expected[i].status) << runs[i].name;
  }
}

// The interpreter's regutil package, loaded whole or a function at a time,
// under both of its names (fixtures/regutil.rexx). Each build gives what the
// interpreter that it links gives running the same file: the shared build
// Debian's regina with its libregutil, the standalone one the standalone
// interpreter's command.
TEST(Static, RegutilGivesTheInterpretersResults) {
  temp_dir dir;
  write_file(dir / "regutil.rexx", read_file(fixtures + "/regutil.rexx"));
  std::map<std::string, std::string> outputs;
  for (const std::string link : {"shared", "static"}) {
    std::vector<std::string> options = {"--no-key", "--call-type", "subroutine"};
    if (link == "static") options.push_back("--static");
    std::vector<std::string> argv = {bindlet, "build", dir / "regutil.rexx", "-o", dir / link};
    argv.insert(argv.end(), options.begin(), options.end());
    process_result r = run_process(argv);
    // Either build has the package: nothing to warn of but the calls of its
    // functions, which bindlet does not know.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("loads"), std::string::npos) << r.err;
    // Each in a folder of its own, whose name differs by one word.
    ASSERT_EQ(run_process({"mkdir", dir / (link + "-by-file"), dir / (link + "-by-exe")}).status,
              0);
    process_result want = run_process(
        {interpreter_for(options), "-a", dir / "regutil.rexx", dir / (link + "-by-file")});
    process_result got = run_process({dir / link, dir / (link + "-by-exe")});
    EXPECT_EQ(got.out, want.out) << link;
    EXPECT_EQ(got.err, want.err) << link;
    EXPECT_EQ(got.status, want.status) << link;
    outputs[link] = want.out;
  }
  // The two interpreters agree, and the package did work.
  EXPECT_EQ(outputs["shared"], outputs["static"]);
  EXPECT_EQ(outputs["static"].compare(0, 62,
                                      "query 0 0 1\nmkdir 0 5 0 2\ntree 0 2\n  a.txt\n  b.txt\n"
                                      "delete 0 2\n"),
            0)
      << outputs["static"];
}

// A package other than regutil is not in a standalone executable: bindlet
// says so, for each such call whose library it can read, and builds.
TEST(Static, AnotherPackageIsWarnedOf) {
  temp_dir dir;
  write_file(dir / "p.rexx",
             "call RxFuncAdd 'SysLoadFuncs', 'REXXUTIL', 'SysLoadFuncs'\n"
             "say RxFuncAdd('SqlLoadFuncs', 'rexxsql', 'SqlLoadFuncs')\n"
             "lib = 'rxsock'; say RxFuncAdd('SockLoadFuncs', lib, 'SockLoadFuncs')\n");
  process_result r =
      run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "bindlet: warning: the program '" + dir / "p.rexx" +
                "' line 2 loads the function package 'rexxsql' with RxFuncAdd, but a standalone "
                "executable holds only the regutil package and loads no other\n"
                "bindlet: warning: the program '" +
                dir / "p.rexx" +
                "' line 3 loads a function package named at run time with RxFuncAdd, but a "
                "standalone executable holds only the regutil package and loads no other\n");
  // Run, it answers as its interpreter's command does.
  process_result want = run_process({standalone_regina, "-a", dir / "p.rexx"});
  r = run_process({dir / "p"});
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(r.status, want.status);
  // The shared build loads what the machine has: no warning.
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "q", "--no-key"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The standalone interpreter reads the time zone once, but again whenever the
// program changes TZ, by VALUE or by PUTENV: each zone's dates and offsets
// are those of the interpreter's command started with TZ set to that zone.
// TZ starts unset, the case in which the zone is read once from
// /etc/localtime.
TEST(Static, FollowsTheProgramsChangesOfTimeZone) {
  temp_dir dir;
  const std::string convert =
      "say date('S', 1700000000, 'T') time('N', 1700000000, 'T') time('O')"
      " date('B', 1688000000, 'T')\n";
  std::string exe = pack_program(bindlet, dir,
                                 convert +
                                     "parse arg zones\n"
                                     "do n = 1 while zones <> ''\n"
                                     "  parse var zones zone zones\n"
                                     "  if n // 2 then call value 'TZ', zone, 'ENVIRONMENT'\n"
                                     "  else call putenv 'TZ=' || zone\n" +
                                     convert + "end\n",
                                 "zones", {"--no-key", "--static", "--call-type", "command"});
  write_file(dir / "convert.rexx", convert);
  const std::vector<std::string> zones = {"JST-9", "EST5EDT", "UTC0", "JST-9", "NPT-5:45"};
  std::string words;
  for (const std::string &zone : zones) words += zone + " ";
  process_result got = run_process({"env", "-u", "TZ", exe, words});
  std::string want = run_process({"env", "-u", "TZ", standalone_regina, dir / "convert.rexx"}).out;
  for (const std::string &zone : zones) {
    process_options o;
    o.env = {"TZ=" + zone};
    want += run_process({standalone_regina, dir / "convert.rexx"}, o).out;
  }
  EXPECT_EQ(got.out, want);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  // The zones differ, so the lines do.
  std::vector<std::string> lines = split_lines(got.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[1], lines[2]);
}

// What the time zone gives, read once, is what Debian's regina gives: the
// offset from UTC and the dates of the clock, for an unset TZ and a set one.
TEST(Static, TimeZoneIsTheInterpretersWithoutAChange) {
  temp_dir dir;
  std::string exe =
      pack_program(bindlet, dir, "do 3; say time('O') date('S') date('W') date('B'); end\n",
                   "offset", {"--no-key", "--static"});
  for (const std::string &tz : {std::string(""), std::string("JST-9"), std::string("EST5EDT")}) {
    std::vector<std::string> prefix = {"env", "-u", "TZ"};
    if (!tz.empty()) prefix = {"env", "TZ=" + tz};
    std::vector<std::string> packed = prefix, interpreted = prefix;
    packed.push_back(exe);
    interpreted.insert(interpreted.end(), {"regina", dir / "offset.rexx"});
    process_result want = run_process(interpreted), got = run_process(packed);
    EXPECT_EQ(got.out, want.out) << tz;
    EXPECT_EQ(got.status, 0) << tz;
  }
}

// RexxStart of the standalone interpreter takes any number of arguments, as
// its command does with -a.
TEST(Static, TakesAnyNumberOfArgumentsAsTheInterpreterDoes) {
  temp_dir dir;
  std::string exe =
      pack_program(bindlet, dir, "say arg() arg(1) arg(arg())\n", "many", {"--no-key", "--static"});
  for (size_t n : {32, 33, 40, 10000}) {
    std::vector<std::string> packed = {exe},
                             interpreted = {standalone_regina, "-a", dir / "many.rexx"};
    for (size_t i = 1; i <= n; ++i) {
      packed.push_back("a" + std::to_string(i));
      interpreted.push_back("a" + std::to_string(i));
    }
    process_result want = run_process(interpreted), got = run_process(packed);
    EXPECT_EQ(got.out, std::to_string(n) + " a1 a" + std::to_string(n) + "\n") << n;
    EXPECT_EQ(got.out, want.out) << n;
    EXPECT_EQ(got.err, "") << n;
    EXPECT_EQ(got.status, 0) << n;
  }
}

// In a root that holds nothing but the executable: no loader, no library,
// no /etc, no /tmp, no shell.
TEST(Static, RunsInAnEmptyRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can change the root folder";
  temp_dir dir;
  write_file(dir / "mkdir.rexx",
             "call RxFuncAdd 'SysMkDir', 'regutil', 'SysMkDir'\n"
             "say 'mkdir' SysMkDir('/made')\nsay 'user [' || userid() || ']'\n"
             "return\n");
  std::string exe = pack_program(bindlet, dir, "call mkdir\n" + read_file(fixtures + "/args.rexx"),
                                 "standalone", {"--no-key", "--static", dir / "mkdir.rexx"});
  ASSERT_EQ(run_process({"mkdir", dir / "root"}).status, 0);
  ASSERT_EQ(run_process({"cp", exe, dir / "root/prog"}).status, 0);
  std::vector<std::string> argv = {"chroot", dir / "root", "/prog"};
  // No /etc/passwd: the user has no name there.
  std::string out = "mkdir 0\nuser []\ncount 40\n";
  for (int i = 1; i <= 40; ++i) {
    argv.push_back("x" + std::to_string(i));
    out += std::to_string(i) + " [x" + std::to_string(i) + "]\n";
  }
  process_result r = run_process(argv);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists(dir / "root/made"));
}

// Without this machine's standalone interpreter set up, bindlet says what to
// run: for the syntax check, and, unchecked, for the link.
TEST(Static, AnInterpreterNotSetUpIsNamedWithTheCommandThatSetsItUp) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 1\n");
  process_options o;
  o.env = {"BINDLET_TARGET_PREFIX=" + dir / "none"};
  process_result r =
      run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static"}, o);
  EXPECT_EQ(r.err, "bindlet: error: cannot build '" + dir / "p" +
                       "': the syntax check runs the standalone interpreter, which is not set up "
                       "in '" +
                       dir / "none" + "': run 'bindlet target add " BINDLET_HOST_ARCH "'\n");
  EXPECT_EQ(r.status, 4);
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static",
                   "--no-check", "--target-prefix", dir / "none"});
  EXPECT_EQ(r.err, "bindlet: error: cannot build '" + dir / "p" +
                       "': the target " BINDLET_HOST_ARCH " is not set up in '" + dir / "none" +
                       "': run 'bindlet target add " BINDLET_HOST_ARCH " --prefix " + dir / "none" +
                       "'\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_FALSE(file_exists(dir / "p"));
}

// -v names the interpreter that the executable links, the set-up's for
// --static, and the warnings are for it: GETENV is built into it.
TEST(Static, VerboseNamesTheStandaloneInterpreterAndItsBuiltins) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say getenv('BINDLET_PROBE')\n");
  process_result r = run_process(
      {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "interpreter " + interpreter_named({"--static"}));
  process_options o;
  o.env = {"BINDLET_PROBE=here"};
  EXPECT_EQ(run_process({dir / "p"}, o).out, "here\n");
  // The shared build's interpreter has no GETENV: the call is an unknown routine's.
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "q", "--no-key"});
  EXPECT_EQ(r.err, "bindlet: warning: '" + dir / "p.rexx" +
                       "' line 1 calls GETENV, which is not in the executable: at run time the "
                       "interpreter looks for it on REGINA_MACROS and PATH\n");
}

// A routine found by --routine-path is checked as one given: by the
// interpreter linked, which for --static takes what the system's refuses.
TEST(Static, FoundRoutinesAreCheckedByTheLinkedInterpreter) {
  temp_dir dir;
  mkdir((dir / "lib").c_str(), 0755);
  write_file(dir / "p.rexx", "say join('a')\n");
  write_file(dir / "lib/join.rexx", "x = arg(1)\nx ||= 'b'\nreturn x\n");
  std::vector<std::string> build = {bindlet,   "build",    dir / "p.rexx",   "-o",
                                    dir / "p", "--no-key", "--routine-path", dir / "lib"};
  process_result shared = run_process(build);
  EXPECT_EQ(shared.status, 1);
  EXPECT_NE(shared.err.find("bindlet: error: syntax error in '" + dir / "lib/join.rexx" +
                            "' (found for the call of JOIN at '" + dir / "p.rexx" +
                            "' line 1): refused by " + interpreter_named({}) + "\n"),
            std::string::npos)
      << shared.err;
  build.push_back("--static");
  process_result standalone = run_process(build);
  ASSERT_EQ(standalone.status, 0) << standalone.err;
  EXPECT_EQ(run_process({dir / "p"}).out, "ab\n");
}

// A set-up whose standalone interpreter was built from other inputs than
// this bindlet's (another release of its patches, say) is refused, naming
// the command that rebuilds it; the same copy with its own record builds.
TEST(Static, AnInterpreterBuiltFromOtherInputsIsRefused) {
  temp_dir dir;
  ASSERT_EQ(
      run_process({"cp", "-a", STANDALONE_TARGETS_DIR "/" BINDLET_HOST_ARCH, dir / ""}).status, 0);
  // The copy's launcher is built again for the folder it is in now.
  ASSERT_EQ(run_process({bindlet, "target", "add", BINDLET_HOST_ARCH, "--prefix", dir.path}).status,
            0);
  write_file(dir / "p.rexx", "say 'current'\n");
  const std::vector<std::string> build = {bindlet,   "build",    dir / "p.rexx", "-o",
                                          dir / "p", "--no-key", "--static"};
  process_options o;
  o.env = {"BINDLET_TARGET_PREFIX=" + dir.path};
  process_result r = run_process(build, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_process({dir / "p"}).out, "current\n");
  const std::string stamp = dir / BINDLET_HOST_ARCH "/interpreter/.bindlet-interpreter";
  const std::string inputs = read_file(stamp);
  const size_t patches = inputs.find("\npatches: ");
  ASSERT_NE(patches, std::string::npos) << inputs;
  write_file(stamp, inputs.substr(0, patches + 10) + "all-another-change.patch 0123456789abcdef " +
                        inputs.substr(patches + 10));
  r = run_process(build, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(
      r.err,
      "bindlet: error: cannot build '" + dir / "p" +
          "': the standalone interpreter of " BINDLET_HOST_ARCH
          " was built by another version of bindlet: run 'bindlet target add " BINDLET_HOST_ARCH
          "' to rebuild it\n");
}

// The syntax check of a standalone build is the standalone interpreter's
// grammar, not the shared library's.
TEST(Static, TheSyntaxCheckIsTheLinkedInterpreters) {
  temp_dir dir;
  write_file(dir / "p.rexx", "x = 'a'\nx ||= 'b'\nsay x\n");
  process_result regina = run_process({"regina", dir / "p.rexx"});
  process_result standalone = run_process({standalone_regina, dir / "p.rexx"});
  // The two interpreters disagree on this program.
  ASSERT_NE(regina.status, 0);
  ASSERT_EQ(standalone.status, 0) << standalone.err;
  process_result r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key"});
  EXPECT_EQ(r.status, 1);
  // The refusal names the interpreter, and the one that takes the program.
  EXPECT_EQ(r.err, regina.err + "bindlet: error: syntax error in '" + dir / "p.rexx" +
                       "': refused by " + interpreter_named({}) +
                       " (the standalone interpreter of --static takes it)\n");
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_process({dir / "p"}).out, standalone.out);
  // A syntax error is refused with the standalone interpreter's message.
  write_file(dir / "bad.rexx", "say 'a'\nsay 1 +\n");
  process_result message = run_process({standalone_regina, dir / "bad.rexx"});
  r = run_process({bindlet, "build", dir / "bad.rexx", "-o", dir / "bad", "--no-key", "--static"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message.err + "bindlet: error: syntax error in '" + dir / "bad.rexx" +
                       "': refused by " + interpreter_named({"--static"}) + "\n");
  EXPECT_FALSE(file_exists(dir / "bad"));
}

// Where the standalone interpreter crashed and the system's does not, a
// --static executable reports the interpreter's own error instead: an
// operator assignment with nothing after its operator, a time whose year no
// struct tm holds, LOWER and UPPER padded past the string's end. Each is
// compared with Debian's regina where that has the same answer, else with the
// standalone interpreter's own command, which end by no signal: the
// messages name the executable, and the launcher's line after them names
// the error, as for every program that ends in one.
TEST(Static, WhereTheInterpreterCrashedItReportsItsError) {
  temp_dir dir;
  enum reference { debian_regina, standalone_command };
  struct crash_case {
    std::string name;
    std::string program;
    reference as;
    std::string says;  // a line of the error, or "" for none
  };
  std::vector<crash_case> cases = {
      {"plus", "_=1;_+=\n", debian_regina, "Error 35.1: Invalid expression detected at \"=\""},
      {"spaced", "say 'not run'\nx = 1\nx += /* nothing */\n", debian_regina, "Error 35.1"},
      // With their expressions, they assign as before.
      {"assigned", "x = 4; x -= 1; x *= 2; x /= 3; x += 5; x //= 4; say x\n", standalone_command,
       ""},
      {"date", "say date('S', 99999999999999999, 'T')\n", standalone_command,
       "Error 40.19: DATE argument 2, \"99999999999999999\", is not in the format described by "
       "argument 3, \"T\""},
      {"padded",
       "say lower('FOOBAR', 3, 8) || '|' upper('foobar', 3, 20, '*')\n"
       "say length(lower('x', 1, 100000, '*')) length(upper('x', 1, 100000))\n",
       debian_regina, ""},
  };
  const char *const operators[] = {"-", "*", "/", "%", "//", "&", "&&", "|"};
  for (size_t i = 0; i < sizeof operators / sizeof operators[0]; ++i) {
    cases.push_back({"operator" + std::to_string(i),
                     std::string("x = 4\nx ") + operators[i] + "=\n", debian_regina,
                     "Error 35.1: Invalid expression detected at \"=\""});
  }
  for (const crash_case &c : cases) {
    std::string exe =
        pack_program(bindlet, dir, c.program, c.name, {"--no-key", "--static", "--no-check"});
    std::string file = dir / (c.name + ".rexx");
    process_result want = run_process({c.as == debian_regina ? "regina" : standalone_regina, file});
    process_result got = run_process({exe});
    std::string err = replace_all(want.err, file, exe);
    if (want.status != 0)
      err += "Error from Rexx interpreter: -" + std::to_string(256 - want.status) + "\n";
    EXPECT_EQ(got.out, want.out) << c.name;
    EXPECT_EQ(got.err, err) << c.name;
    EXPECT_EQ(got.status, want.status) << c.name;
    EXPECT_EQ(want.signal, 0) << c.name;
    EXPECT_NE(got.err.find(c.says), std::string::npos) << c.name << ": " << got.err;
    if (c.says.empty()) {
      EXPECT_EQ(got.err, "") << c.name;
    }
  }
  // The syntax check refuses the assignments, with the interpreter's message.
  for (const char *name : {"plus", "operator0"}) {
    std::string file = dir / (std::string(name) + ".rexx");
    process_result message = run_process({standalone_regina, file});
    process_result r =
        run_process({bindlet, "build", file, "-o", dir / (std::string(name) + ".checked"),
                     "--no-key", "--static"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, message.err + "bindlet: error: syntax error in '" + file + "': refused by " +
                         interpreter_named({"--static"}) + "\n")
        << name;
  }
}

// A record is the same for both links, but for the image of --precompile
// and the syntax check, which --static makes the standalone interpreter's.
TEST(Static, RecordIsCheckedByTheInterpreterOfItsLink) {
  temp_dir dir;
  write_file(dir / "p.rexx", "x = 1\nx ||= 2\nsay x\n");
  process_result r =
      run_process({bindlet, "record", dir / "p.rexx", "-o", dir / "p.cc", "--no-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir / "p.cc"));
  r = run_process({bindlet, "record", dir / "p.rexx", "-o", dir / "p.cc", "--no-key", "--static"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The same bytes as the record of the shared link, unchecked.
  r = run_process({bindlet, "record", dir / "p.rexx", "-o", "-", "--no-key", "--no-check"});
  EXPECT_EQ(r.out, read_file(dir / "p.cc"));
}

}  // namespace
