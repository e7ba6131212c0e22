// Windows executables: the windows-x64 target set up from Debian's archive,
// programs built with --target windows-x64 run under wine and compared with
// the same programs built for this machine, and what only Windows has: its
// paths, cmd.exe, UTF-16 command lines, CR LF line ends, data files read
// where the real files would be. wine is not Windows,
// but it runs the same executable with the same system DLLs' interfaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "consumer_project.h"
#include "data_fixture.h"
#include "environment_fixture.h"
#include "packing.h"
#include "process.h"
#include "wine.h"

namespace {

const std::string source_dir = BINDLET_SOURCE_DIR;
const std::string build_dir = BINDLET_BUILD_DIR;
const std::string targets = TARGETS_DIR;
const std::string wine = WINE_COMMAND;
const std::string objdump = "x86_64-w64-mingw32-objdump";
const std::string arch = "windows-x64";

std::string sysroot() { return targets + "/" + arch + "/sysroot"; }

void set_up() {
  process_result r = run_process({bindlet, "target", "add", arch, "--prefix", targets});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out, arch + " " + sysroot() + "\n");
}

// Windows' name for a path of this machine, as wine maps it: drive Z: is /.
std::string windows_path(const std::string &path) {
  std::string p = "Z:" + path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// text with CR LF as LF, and the Windows forms of the executable's path as
// the path of its host twin, so that the two runs compare.
std::string as_on_host(std::string text, const std::string &exe, const std::string &host_exe) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  for (const std::string &form : {windows_path(exe), exe}) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
      text.replace(at, form.size(), host_exe);
      at += host_exe.size();
    }
  }
  return text;
}

// A routine's file name and text.
typedef std::vector<std::pair<std::string, std::string>> routine_files;

// Packs the program and its routines (written into dir/name.routines/) into
// dir/name.exe for Windows, or dir/name for this machine when target is false;
// bindlet is to succeed with nothing on standard error but the warnings.
std::string pack(const temp_dir &dir, const std::string &name, const std::string &program,
                 bool target, std::vector<std::string> options = {"--no-key"},
                 const routine_files &routines = {}, const std::string &warnings = "") {
  if (target) options.insert(options.end(), {"--target", arch, "--target-prefix", targets});
  if (!routines.empty()) run_process({"mkdir", "-p", dir / (name + ".routines")});
  for (const auto &r : routines) {
    write_file(dir / (name + ".routines/" + r.first), r.second);
    options.push_back(dir / (name + ".routines/" + r.first));
  }
  write_file(dir / (name + ".rexx"), program);
  std::string exe = dir / (name + (target ? ".exe" : ""));
  std::vector<std::string> argv = {bindlet, "build", dir / (name + ".rexx"), "-o", exe};
  argv.insert(argv.end(), options.begin(), options.end());
  process_result r = run_process(argv);
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  EXPECT_EQ(r.err, short_key_warning(options) + warnings) << name;
  return exe;
}

class Windows : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(set_up()); }
};

// One program, the options it is packed with and the runs that compare.
struct program_case {
  std::string name;
  std::string program;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> options = {"--no-key"};
  routine_files routines = {};
  // The host's twin links the standalone interpreter too (--static): the
  // runs show what only the interpreter that bindlet builds does.
  bool standalone_twin = false;
};

std::string long_program() {
  std::string p = "/* Many lines with words of every kind. */\n";
  unsigned x = 12345;
  for (int i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    p += "say " + std::to_string(i) + " '" + std::to_string(x % 99991) + " ~!@#$%^&*() " +
         std::string(x % 37, static_cast<char>('a' + x % 26)) + "'\n";
  }
  return p + "exit 5\n";
}

TEST_F(Windows, ExecutablesBehaveAsTheHostBuildDoes) {
  temp_dir dir;
  write_file(dir / "k.key", "s3cret\n");
  const std::vector<std::string> keyed = {"--key-file", dir / "k.key"};
  const std::string args = read_file(fixtures + "/args.rexx");
  const program_case cases[] = {
      {"args", args, {{}, {"a", "", "b  c"}, {"--key="}, {"--key=x", "y"}}},
      {"status3", "exit 3\n", {{}}},
      {"status255", "exit arg(1)\n", {{"255"}, {"0"}, {"17"}}},
      {"returned", "return 7\n", {{}}},
      {"syntax", "say 'before'\nsay 1 +\n", {{}}, {"--no-key", "--no-check"}},
      {"command",
       "parse arg all\nsay '[' || all || ']' arg()\n",
       {{"a", "", "b  c"}, {}},
       {"--no-key", "--call-type", "command"}},
      {"empty", "/* nothing but a comment */\n", {{"x"}}},
      {"long", long_program(), {{}}},
      {"keyed", args, {{"--key=s3cret"}, {"--key=s3creT"}, {"--key=short"}, {"plain"}}, keyed},
      {"many", args, {std::vector<std::string>(40, "x")}, {"--no-key"}, {}, true},
      // Bundled routines, found by the interpreter's own search on Windows too:
      // by function call and CALL, in any case, one calling another, one
      // running a command, the streams shared with the caller.
      {"routines",
       "say twice(21)\ncall shout 'from a bundled routine'\nsay result\n"
       "call Chain 5\nsay result\nexit twice(result)\n",
       {{}},
       {"--no-key"},
       {{"twice.rexx", "return arg(1) * 2\n"},
        {"Shout.rexx", "say translate(arg(1))\n'echo from its command'\nreturn rc + 4\n"},
        {"chain.rexx", "return twice(arg(1)) + 1\n"}}},
  };
  for (const program_case &c : cases) {
    std::vector<std::string> host_options = c.options;
    if (c.standalone_twin)
      host_options.insert(host_options.end(), {"--static", "--target-prefix", targets});
    std::string host = pack(dir, c.name, c.program, false, host_options, c.routines);
    std::string exe = pack(dir, c.name, c.program, true, c.options, c.routines);
    for (const std::vector<std::string> &run : c.runs) {
      std::vector<std::string> argv = {host};
      argv.insert(argv.end(), run.begin(), run.end());
      process_result want = run_process(argv);
      process_result got = run_under_wine(exe, run);
      std::string what = c.name + (run.empty() ? "" : " " + run[0]);
      EXPECT_EQ(as_on_host(got.out, exe, host), want.out) << what;
      EXPECT_EQ(as_on_host(got.err, exe, host), want.err) << what;
      EXPECT_EQ(got.status, want.status) << what;
    }
  }
  // The disclosure is the program's bytes as they are, banners and all.
  process_result r = run_under_wine(dir / "keyed.exe", {"--key=s3cret"});
  EXPECT_EQ(r.out.substr(0, banner_first.size() + args.size()), banner_first + args);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(Windows, ParseSourceNamesTheExecutablesWindowsPath) {
  temp_dir dir;
  const std::string program = "parse source system how name\nsay system how name\n";
  std::string sub = pack(dir, "sub", program, true);
  std::string cmd = pack(dir, "cmd", program, true, {"--no-key", "--call-type", "command"});
  process_result r = run_under_wine(sub, {});
  EXPECT_EQ(r.out, "WIN64 SUBROUTINE " + windows_path(sub) + "\r\n");
  EXPECT_EQ(r.status, 0);
  r = run_under_wine(cmd, {"a"});
  EXPECT_EQ(r.out, "WIN64 COMMAND " + windows_path(cmd) + "\r\n");
}

// The search looks in the executable's folder of routines first, then in
// the folders of REGINA_MACROS as Windows separates them; a value longer
// than the interpreter's first buffer is read twice, and must be the same.
// bindlet run --target windows-x64 runs the executable under wine, which
// names the program's file in Windows' form, and leaves nothing of its own.
TEST_F(Windows, RunRunsTheExecutableUnderWine) {
  temp_dir dir;
  mkdir((dir / "tmp").c_str(), 0755);
  write_file(dir / "data.txt", "from the data\n");
  write_file(dir / "p.rexx",
             "parse source . . me\n"
             "say me arg() '['arg(1)']'\n"
             "say linein(left(me, lastpos('\\', me)) || 'data.txt')\n"
             "exit 5\n");
  process_options o = under_wine();
  o.env.push_back("TMPDIR=" + dir / "tmp");
  process_result r =
      run_process({bindlet, "run", dir / "p.rexx", "--target", arch, "--target-prefix", targets,
                   "--data", dir / "data.txt", "--", "a b"},
                  o);
  EXPECT_EQ(r.out, windows_path(dir / "p.rexx") + " 1 [a b]\r\nfrom the data\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 5);
  // wine keeps its server's folder there; bindlet's folder is gone.
  EXPECT_EQ(run_process({"find", dir / "tmp", "-name", "bindlet-*"}).out, "");
}

TEST_F(Windows, RoutinesAreFoundByTheInterpretersOwnSearch) {
  temp_dir dir;
  ASSERT_EQ(run_process({"mkdir", dir / "macros"}).status, 0);
  write_file(dir / "macros/fromdisk.rexx", "return 'from the disk'\n");
  write_file(dir / "macros/twice.rexx", "return 'the file on disk'\n");
  std::string exe = pack(
      dir, "search", "say twice(4)\nsay fromdisk()\ncall whereami\n", true, {"--no-key"},
      {{"twice.rexx", "return arg(1) * 2\n"}, {"whereami.rexx", "parse source s\nsay s\nreturn\n"}},
      "bindlet: warning: '" + dir / "search.rexx" +
          "' line 2 calls FROMDISK, which is not in the executable: at run "
          "time the interpreter looks for it on REGINA_MACROS and PATH\n");
  std::string want =
      "8\r\nfrom the disk\r\nWIN64 SUBROUTINE " + windows_path(exe) + "\\WHEREAMI.rexx\r\n";
  for (size_t padding : {0, 300}) {
    std::string macros;
    for (size_t i = 0; i < padding / 20; ++i)
      macros += "Z:\\no\\such\\folder" + std::to_string(i) + ";";
    macros += windows_path(dir / "macros");
    process_options o;
    o.env = {"REGINA_MACROS=" + macros};
    process_result r = run_under_wine(exe, {}, o);
    EXPECT_EQ(r.out, want) << padding;
    EXPECT_EQ(r.err, "") << padding;
    EXPECT_EQ(r.status, 0) << padding;
  }
}

// The program's and the routines' texts go from memory to the interpreter,
// through no file: neither the temporary folder, the current one, nor any
// file of the wine prefix (drive C:, where a temporary file of the C library
// would go) holds a word of them after a run.
TEST_F(Windows, TheTextsAreWrittenNowhere) {
  temp_dir dir;
  ASSERT_EQ(run_process({"mkdir", dir / "tmp", dir / "cwd"}).status, 0);
  const std::string marker = "unmistakable" + std::to_string(getpid());
  std::string exe =
      pack(dir, "secret", "/* " + marker + "main */\nsay twice(3)\n", true, {"--no-key"},
           {{"twice.rexx", "/* " + marker + "routine */\nreturn 2 * arg(1)\n"}});
  ASSERT_EQ(run_process({"rm", "-r", dir / "secret.routines", dir / "secret.rexx"}).status, 0);
  process_options o;
  o.cwd = dir / "cwd";
  o.env = {"TMP=" + windows_path(dir / "tmp"), "TEMP=" + windows_path(dir / "tmp")};
  process_result r = run_under_wine(exe, {}, o);
  EXPECT_EQ(r.out, "6\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run_process({"ls", "-A", dir / "tmp", dir / "cwd"}).out,
            dir / "cwd" + ":\n\n" + dir / "tmp" + ":\n");
  // The executable holds the texts compressed; the file written here shows
  // that the search reads every folder.
  write_file(dir / "control", marker);
  r = run_process({"grep", "-rl", marker, dir.path, WINE_PREFIX "/drive_c"});
  EXPECT_EQ(r.out, dir / "control" + "\n");
}

TEST_F(Windows, ArgumentsArriveOneEachInUtf8) {
  temp_dir dir;
  std::string exe = pack(dir, "hex", "do i = 1 to arg()\n  say c2x(arg(i))\nend\n", true);
  struct {
    std::string argument, hex;
  } cases[] = {
      {"caf\xc3\xa9", "636166C3A9"},  // in the ANSI code page
      {"\xe2\x82\xac", "E282AC"},     // the euro sign, outside Latin-1
      {"\xe6\x97\xa5\xe6\x9c\xac", "E697A5E69CAC"},
      {"\xf0\x9f\x98\x80", "F09F9880"},  // outside the BMP: a surrogate pair in UTF-16
      {"two  blanks", "74776F2020626C616E6B73"},
      {"", ""},
      {"quote\"d", "71756F74652264"},
  };
  std::vector<std::string> arguments;
  std::string want;
  for (const auto &c : cases) {
    arguments.push_back(c.argument);
    want += c.hex + "\r\n";
  }
  process_result r = run_under_wine(exe, arguments);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Windows, LineEndsAreTheProgramsOwn) {
  temp_dir dir;
  // SAY ends its lines with CR LF, as the interpreter does on Windows; what a
  // program writes with CHAROUT passes as it is.
  std::string exe = pack(dir, "ends",
                         "say 'line'\ncall charout , 'lf' || '0a'x\ncall charout , 'cr' || '0d'x\n"
                         "call lineout , 'out'\n",
                         true);
  process_result r = run_under_wine(exe, {});
  EXPECT_EQ(r.out, "line\r\nlf\ncr\rout\r\n");
  EXPECT_EQ(r.status, 0);
  // A program whose own lines end in CR LF runs as with LF, and so do its
  // input lines, as they do on this machine.
  const std::string reader = "do while lines() > 0\r\n  say c2x(linein())\r\nend\r\nexit 2\r\n";
  std::string host = pack(dir, "reader", reader, false);
  exe = pack(dir, "reader", reader, true);
  process_options o;
  o.input = "ab\r\ncd\n\xc3\xa9\r\n";
  process_result want = run_process({host}, o);
  r = run_under_wine(exe, {}, o);
  EXPECT_EQ(as_on_host(r.out, exe, host), want.out);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(want.status, 2);
}

TEST_F(Windows, CommandsRunThroughCmd) {
  temp_dir dir;
  std::string exe = pack(dir, "cmds",
                         "'echo from cmd'\nsay 'rc' rc\n'exit 3'\nsay 'rc' rc\n"
                         "'echo to a file>' || arg(1)\nsay linein(arg(1))\n"
                         "address system 'echo one& echo two' with output stem out.\n"
                         "say out.0 '[' || out.1 || '][' || out.2 || ']'\n"
                         "'exit 9'\nexit rc\n",
                         true);
  process_result r = run_under_wine(exe, {windows_path(dir / "file.txt")});
  EXPECT_EQ(r.out, "from cmd\r\nrc 0\r\nrc 3\r\nto a file\r\n2 [one][two]\r\n");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(read_file(dir / "file.txt"), "to a file\r\n");
}

// The regutil package is inside the Windows executable too, with its Windows
// code: what does not depend on the system's own answers (error codes and
// texts, paths) gives what this machine's standalone build gives.
TEST_F(Windows, RegutilLoadsAsInAStandaloneBuild) {
  temp_dir dir;
  const std::string program =
      "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n"
      "call SysLoadFuncs\n"
      "say 'query' RxFuncQuery('SysMkDir') RxFuncQuery('SysFileTree') RxFuncQuery('SysNoSuch')\n"
      "s.0 = 4; s.1 = 'pear'; s.2 = 'Apple'; s.3 = 'fig'; s.4 = 'banana'\n"
      "say 'sort' SysStemSort('s.', 'D') s.1 s.2 s.3 s.4\n"
      "say 'sort' SysStemSort('s.', 'A', 'I') s.1 s.2 s.3 s.4\n"
      "say 'mkdir' SysMkDir(arg(1)) SysRmDir(arg(1))\n"
      "say 'drop' SysDropFuncs() RxFuncQuery('SysMkDir')\n"
      "say 'one' RxFuncAdd('SysSleep', 'rexxutil', 'SysSleep') SysSleep(0) "
      "RxFuncQuery('SysRmDir')\n";
  std::vector<std::string> argv = {bindlet,      "build",           dir / "p.rexx", "-o",
                                   dir / "host", "--no-key",        "--static",     "--call-type",
                                   "subroutine", "--target-prefix", targets};
  write_file(dir / "p.rexx", program);
  process_result r = run_process(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  argv[4] = dir / "p.exe";
  argv.insert(argv.end(), {"--target", arch});
  r = run_process(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("loads"), std::string::npos) << r.err;
  process_result want = run_process({dir / "host", dir / "made"});
  r = run_under_wine(dir / "p.exe", {windows_path(dir / "made")});
  EXPECT_EQ(as_on_host(r.out, dir / "p.exe", dir / "host"), want.out);
  EXPECT_EQ(r.status, want.status);
  EXPECT_EQ(want.out.compare(0, 12, "query 0 0 1\n"), 0) << want.out;
}

TEST_F(Windows, ExecutableIsStaticAndNeedsOnlySystemDlls) {
  temp_dir dir;
  std::string exe = pack(dir, "p", read_file(fixtures + "/args.rexx"), true);
  process_result r = run_process({objdump, "-p", exe});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> dlls;
  for (const std::string &line : split_lines(r.out)) {
    size_t at = line.find("DLL Name: ");
    if (at != std::string::npos) dlls.push_back(line.substr(at + 10));
  }
  std::sort(dlls.begin(), dlls.end());
  EXPECT_EQ(dlls, (std::vector<std::string>{"ADVAPI32.dll", "KERNEL32.dll", "USER32.dll",
                                            "WS2_32.dll", "msvcrt.dll"}));
  EXPECT_NE(r.out.find("Magic\t\t\t020b\t(PE32+)"), std::string::npos);
  EXPECT_NE(r.out.find("Subsystem\t\t00000003\t(Windows CUI)"), std::string::npos);
  // No debugging information unless asked for, as on this machine.
  EXPECT_EQ(run_process({objdump, "-h", exe}).out.find(".debug_info"), std::string::npos);
}

// bindlet inspect reads the PE file as it reads an ELF one.
TEST_F(Windows, InspectTellsTheTargetTheLinkAndTheProgram) {
  temp_dir dir;
  const std::string program = read_file(fixtures + "/args.rexx");
  write_file(dir / "key", "a key\n");
  std::string exe = pack(dir, "p", program, true, {"--key-file", dir / "key"});
  process_result r = run_process({bindlet, "inspect", exe});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 15u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("part ")),
            "part       the bindlet launcher, MIT\n"
            "part       Regina, the REXX interpreter, with its regutil package, LGPL-2.0-or-later\n"
            "part       libsodium (the disclosure key's check), ISC\n"
            "part       zlib (the program's expansion), Zlib\n"
            "part       the mingw-w64 runtime, ZPL-2.1 and others\n"
            "part       the GCC and C++ runtimes of mingw-w64, GPL-3.0-or-later WITH "
            "GCC-exception-3.1\n"
            "signed     no\n");
  EXPECT_EQ(lines[1], "target     windows-x64");
  EXPECT_EQ(lines[2], "link       static");
  EXPECT_EQ(lines[4], "key        set");
  process_options o;
  o.input = program;
  std::string sha = run_process({"sha256sum"}, o).out.substr(0, 64);
  EXPECT_EQ(lines[5],
            "program    p.rexx, " + std::to_string(program.size()) + " bytes, sha256 " + sha);
  EXPECT_EQ(lines[6], "image      none");
  // The interpreter linked in: the release of the standalone interpreter's command.
  std::string version = run_process({interpreter_for({"--static"}), "-v"}).out;
  version = version.substr(version.find("Regina_") + 7);
  EXPECT_EQ(lines[7], "regina     " + version.substr(0, version.find(' ')) +
                          ", linked in: built by the set-up of windows-x64 from Debian's source "
                          "with bindlet's patches");
}

TEST_F(Windows, DefaultOutputIsNamedExe) {
  temp_dir dir;
  write_file(dir / "report.rexx", "say 'report'\n");
  process_options o;
  o.cwd = dir.path;
  process_result r = run_process(
      {bindlet, "build", "report.rexx", "--no-key", "--target", arch, "--target-prefix", targets},
      o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(dir / "report"));
  r = run_under_wine(dir / "report.exe", {});
  EXPECT_EQ(r.out, "report\r\n");
  // So is the executable that -o puts into a folder.
  ASSERT_EQ(mkdir((dir / "dist").c_str(), 0755), 0);
  for (const char *output : {"dist", "dist/"}) {
    unlink((dir / "dist/report.exe").c_str());
    r = run_process({bindlet, "build", "report.rexx", "--no-key", "--target", arch,
                     "--target-prefix", targets, "-o", output},
                    o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_process({"ls", "-A", dir / "dist"}).out, "report.exe\n") << output;
  }
}

// As on this machine: the same program in another folder and at another
// time gives the same bytes, with no date in the executable's headers.
TEST_F(Windows, SameProgramBuiltAgainGivesTheSameBytes) {
  temp_dir dir;
  ASSERT_EQ(run_process({"mkdir", "-p", dir / "first", dir / "second/deeper"}).status, 0);
  std::string first = read_file(pack(dir, "first/prog", "say 'same'\n", true));
  // The linker's date counts seconds.
  sleep(2);
  std::string second = read_file(pack(dir, "second/deeper/prog", "say 'same'\n", true));
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second) << "the executables differ";
}

TEST_F(Windows, DamagedRecordIsReportedAsOnThisMachine) {
  temp_dir dir;
  const std::string program = read_file(fixtures + "/args.rexx");
  std::string host = pack(dir, "damaged", program, false);
  std::string exe = pack(dir, "damaged", program, true);
  damage_record_text(bindlet, dir / "damaged.rexx", {host, exe});
  if (HasFatalFailure()) return;
  process_result want = run_process({host});
  process_result got = run_under_wine(exe, {});
  EXPECT_NE(want.status, 0);
  EXPECT_NE(want.err, "");
  EXPECT_EQ(as_on_host(got.out, exe, host), want.out);
  EXPECT_EQ(as_on_host(got.err, exe, host), want.err);
  EXPECT_EQ(got.status, want.status);
}

// The interpreter that every standalone executable runs: the release that
// bindlet builds from Debian's source (Debian 12's own 3.6 has no source in
// the archive), whatever the host's regina is.
const std::string standalone_interpreter_version = "3.9.5";

TEST_F(Windows, ParseVersionNamesTheStandaloneInterpretersRelease) {
  temp_dir dir;
  std::string exe = pack(dir, "version", "parse version name level date\nsay name\n", true);
  process_result r = run_under_wine(exe, {});
  EXPECT_EQ(r.out, "REXX-Regina_" + standalone_interpreter_version + "\r\n");
  EXPECT_EQ(r.status, 0);
  // The whole of it, the release's date too, is the Linux build's.
  const std::string whole = "parse version v\nsay v\n";
  std::string twin =
      pack(dir, "whole", whole, false, {"--no-key", "--static", "--target-prefix", targets});
  exe = pack(dir, "whole", whole, true);
  EXPECT_EQ(as_on_host(run_under_wine(exe, {}).out, exe, twin), run_process({twin}).out);
}

// Where the standalone interpreter crashed (an operator assignment with
// nothing after its operator, a time whose year no struct tm holds, LOWER
// and UPPER padded past the string's end), the Windows build reports the
// error that the Linux one does, and ends as it does.
TEST_F(Windows, WhereTheInterpreterCrashedItReportsItsError) {
  temp_dir dir;
  const std::vector<std::string> unchecked = {"--no-key", "--no-check"};
  const std::vector<std::string> twin_options = {"--no-key", "--no-check", "--static",
                                                 "--target-prefix", targets};
  const struct {
    std::string name, program;
  } cases[] = {
      {"plus", "_=1;_+=\n"},
      {"operator", "say 'not run'\nx = 4\nx -= 1\nx |=\nsay x\n"},
      {"date", "say date('S', 99999999999999999, 'T')\n"},
      {"padded",
       "say lower('FOOBAR', 3, 8) || '|' upper('foobar', 3, 20, '*')\n"
       "say length(lower('x', 1, 100000, '*')) length(upper('x', 1, 100000))\n"},
  };
  for (const auto &c : cases) {
    std::string twin = pack(dir, c.name, c.program, false, twin_options);
    std::string exe = pack(dir, c.name, c.program, true, unchecked);
    process_result want = run_process({twin});
    process_result got = run_under_wine(exe, {});
    EXPECT_EQ(as_on_host(got.out, exe, twin), want.out) << c.name;
    EXPECT_EQ(as_on_host(got.err, exe, twin), want.err) << c.name;
    EXPECT_EQ(got.status, want.status) << c.name;
    EXPECT_EQ(want.signal, 0) << c.name;
  }
}

// RANDOM with a seed gives the numbers of the Linux build: the seed, the
// ranges and the draws after it, and the largest range.
TEST_F(Windows, SeededRandomGivesLinuxsNumbers) {
  temp_dir dir;
  const std::string program =
      "do seed = 0 to 3\n  line = random(1, 6, seed)\n  do 15; line = line random(1, 6); end\n"
      "  say line\nend\nline = random(0, 100000, 123456789)\n"
      "do 9; line = line random(0, 100000); end\nsay line\n"
      "say random(,, 42) random() random(999) random(5, 5)\n";
  std::string twin =
      pack(dir, "random", program, false, {"--no-key", "--static", "--target-prefix", targets});
  std::string exe = pack(dir, "random", program, true);
  process_result want = run_process({twin});
  process_result got = run_under_wine(exe, {});
  EXPECT_EQ(as_on_host(got.out, exe, twin), want.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  // Debian's regina draws from the same generator.
  EXPECT_EQ(want.out, run_process({"regina", dir / "random.rexx"}).out);
}

// The search is hooked where the interpreter looks for routines, and only
// there: no stream open of the program reads a routine's text, after a call
// by a name longer than Windows' paths, after a relative one, or after a
// call of the routine itself.
TEST_F(Windows, TheProgramsStreamsNeverReadARoutineAfterAnyCall) {
  temp_dir dir;
  const std::string main =
      "parse arg path\n"
      "signal on syntax name long\n"
      "interpret \"call 'Z:\\\"copies('x', 300)\"'\"\n"
      "long: say 'long' '[' || charin(path, 1, 100) || ']'\n"
      "signal on syntax name relative\n"
      "interpret \"call '.\\nosuch'\"\n"
      "relative: say 'relative' '[' || charin(path, 1, 100) || ']'\n"
      "say hidden(2)\n"
      "say 'after' '[' || charin(path, 1, 100) || ']' lines(path)\n";
  // The call through INTERPRET whose text stands whole in its string is warned of.
  std::string exe = pack(dir, "main", main, true, {"--no-key", "--call-type", "subroutine"},
                         {{"hidden.rexx", "return 'secret ' || arg(1)\n"}},
                         "bindlet: warning: '" + dir / "main.rexx" +
                             "' line 6 calls .\\NOSUCH through INTERPRET, which is not in the "
                             "executable: --routine-path does not follow such calls, so give its "
                             "file after the program, or at run time the interpreter looks for "
                             "it on REGINA_MACROS and PATH\n");
  process_result r = run_under_wine(exe, {windows_path(exe) + "\\HIDDEN.rexx"});
  EXPECT_EQ(r.out, "long []\r\nrelative []\r\nsecret 2\r\nafter [] 0\r\n") << r.err;
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// A prefix where only windows-x64 was set up serves a Windows build: the
// set-up brings the host's standalone interpreter, whose syntax check the
// build runs.
TEST_F(Windows, AFreshPrefixWithOnlyWindowsSetUpBuilds) {
  temp_dir dir;
  const std::string prefix = dir / "fresh";
  process_result r = run_process({bindlet, "target", "add", arch, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, arch + " " + prefix + "/" + arch + "/sysroot\n");
  write_file(dir / "hi.rexx", "say 'hi' arg(1)\n");
  r = run_process({bindlet, "build", dir / "hi.rexx", "-o", dir / "hi.exe", "--no-key", "--target",
                   arch, "--target-prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_under_wine(dir / "hi.exe", {"there"});
  EXPECT_EQ(r.out, "hi there\r\n");
  EXPECT_EQ(r.status, 0);
  // A syntax error is refused with the standalone interpreter's message.
  write_file(dir / "bad.rexx", "x = 1\nx +=\n");
  process_result message =
      run_process({prefix + "/" BINDLET_HOST_ARCH "/interpreter/bin/regina", dir / "bad.rexx"});
  EXPECT_NE(message.err, "");
  r = run_process({bindlet, "build", dir / "bad.rexx", "-o", dir / "bad.exe", "--no-key",
                   "--target", arch, "--target-prefix", prefix});
  EXPECT_EQ(r.status, 1);
  // The refusal names the interpreter that the executable links: Windows'.
  EXPECT_EQ(r.err, message.err + "bindlet: error: syntax error in '" + dir / "bad.rexx" +
                       "': refused by Regina " +
                       release_of(prefix + "/" BINDLET_HOST_ARCH "/interpreter/bin/regina") +
                       ", built by the set-up of windows-x64 from Debian's source with "
                       "bindlet's patches\n");
  // A second set-up has nothing left to do.
  r = run_process({bindlet, "target", "add", arch, "--prefix", prefix});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// DATE and TIME with a time in seconds ('T'), before 1970, after 2038 and
// before 1601 (which Windows' SYSTEMTIME does not reach), in UTC and zones
// east and west of it without daylight saving time: Windows' C library knows
// no time before 1970, and its long has 32 bits. Each runs against the same
// program built for this machine with --static, which runs the same release
// of the interpreter on Linux; and against regina, Debian 12's 3.6, where
// that gives what 3.9.5 gives (3.6 reads a time in seconds as 32 bits, and
// breaks a time down as UTC's in another zone).
TEST_F(Windows, DatesAndTimesAreLinuxs) {
  temp_dir dir;
  const std::string program =
      "/* Says the expression of its argument. */\nparse arg e\ninterpret 'say' e\n";
  const std::vector<std::string> command = {"--no-key", "--call-type", "command"};
  std::string exe = pack(dir, "dates", program, true, command);
  std::string twin =
      pack(dir, "dates", program, false,
           {"--no-key", "--call-type", "command", "--static", "--target-prefix", targets});
  enum as_debian_36 { nowhere, in_utc, everywhere };
  struct {
    std::string expression;
    as_debian_36 as_36;
  } cases[] = {
      {"date('S', -86400, 'T')", in_utc},
      {"date('N', -1, 'T')", in_utc},
      {"date('W', -86400 * 365, 'T')", in_utc},
      {"date('B', -86400, 'T')", in_utc},
      {"date('D', -31536000, 'T')", in_utc},
      {"date('S', '-2147483647', 'T')", in_utc},
      {"date('S', -2000000000, 'T')", in_utc},
      {"date('S', 2147483647, 'T')", in_utc},
      {"date('S', 2147558400, 'T')", nowhere},
      {"date('S', 32503680000, 'T')", nowhere},
      {"date('S', -12219292800, 'T')", nowhere},
      {"date('S', -62135596800, 'T')", nowhere},
      {"time('N', -1000000000, 'T')", in_utc},
      {"time('N', -1, 'T')", in_utc},
      {"time('L', -1, 'T')", in_utc},
      {"time('N', -2147483647, 'T')", everywhere},  // -2.14748365E+9: Error 40.19
      {"date('T', '19691231', 'S')", everywhere},
      {"date('T', '19000101', 'S')", everywhere},
      {"date('T', '16010101', 'S')", everywhere},
      {"date('T', '15821015', 'S')", everywhere},
      {"date('T', '00010101', 'S')", everywhere},
      {"date('T', '20380120', 'S')", everywhere},
      {"date('T', '21000301', 'S')", everywhere},
      {"date('T', '30010101', 'S')", everywhere},
      {"date('T', '99991231', 'S')", everywhere},
      {"date('T', '19700101', 'S')", everywhere},
  };
  for (const char *zone : {"UTC", "JST-9", "EST5"}) {
    process_options o;
    o.env = {std::string("TZ=") + zone};
    for (const auto &c : cases) {
      process_result want = run_process({twin, c.expression}, o);
      process_result got = run_under_wine(exe, {c.expression}, o);
      std::string what = c.expression + " in " + zone;
      EXPECT_EQ(as_on_host(got.out, exe, twin), want.out) << what;
      EXPECT_EQ(as_on_host(got.err, exe, twin), want.err) << what;
      EXPECT_EQ(got.status, want.status) << what;
      if (c.as_36 == everywhere || (c.as_36 == in_utc && std::string(zone) == "UTC")) {
        EXPECT_EQ(want.out, run_process({"regina", dir / "dates.rexx", c.expression}, o).out)
            << what;
      }
    }
  }
  // A time whose year no struct tm holds cannot be broken down: an error of
  // the argument, with the status of the other Error 40 above, not a crash.
  process_result beyond = run_process({twin, "time('N', -2147483647, 'T')"});
  process_result got = run_under_wine(exe, {"date('S', 99999999999999999, 'T')"});
  EXPECT_EQ(got.out, "");
  EXPECT_NE(
      got.err.find("Error 40.19: DATE argument 2, \"99999999999999999\", is not in the format "
                   "described by argument 3, \"T\""),
      std::string::npos)
      << got.err;
  EXPECT_EQ(got.status, beyond.status);
  // The clock has microseconds, not whole seconds only: five readings that
  // all fall on a whole second are one chance in a million at worst.
  const std::string clock =
      "n = 0\ndo 5\n  if right(time('L'), 6) \\== '000000' then n = n + 1\nend\nsay n > 0\n";
  std::string reader = pack(dir, "clock", clock, true);
  EXPECT_EQ(as_on_host(run_under_wine(reader, {}).out, reader, ""),
            run_process({"regina", dir / "clock.rexx"}).out);
}

// LINEOUT to a line position cuts the file after the line it writes, as the
// interpreter does on Linux; CHAROUT to a position does not cut it.
TEST_F(Windows, LineoutToALineCutsTheFileAsOnLinux) {
  temp_dir dir;
  const std::string program =
      "f = arg(1)\ncall lineout f, 'one'\ncall lineout f, 'two'\ncall lineout f, 'three'\n"
      "call lineout f\ncall lineout f, 'TWO', 2\ncall lineout f\ncall charout f, 'O', 1\n"
      "call charout f\ndo while lines(f) > 0\n  say linein(f)\nend\n";
  std::string exe = pack(dir, "cut", program, true);
  process_result want = run_process({"regina", dir / "cut.rexx", dir / "linux.txt"});
  process_result got = run_under_wine(exe, {windows_path(dir / "windows.txt")});
  EXPECT_EQ(want.out, "One\nTWO\n");
  EXPECT_EQ(as_on_host(got.out, exe, ""), want.out);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(as_on_host(read_file(dir / "windows.txt"), exe, ""), read_file(dir / "linux.txt"));
}

// The stack is Linux's 8 MiB: recursion goes about as deep as in the same
// program built for this machine with that stack (the frames of Windows'
// calling convention are a little larger), where the linker's default of
// 2 MiB stopped at a quarter of it. Past that, the process ends with a
// message and STATUS_STACK_OVERFLOW, which wine hands on as its low byte.
TEST_F(Windows, RecursionGoesAsDeepAsOnLinuxAndItsEndIsReported) {
  temp_dir dir;
  const std::string program =
      "call deeper 1\nexit 0\ndeeper: procedure\n  parse arg n\n"
      "  if n // 100 = 0 then say n\n  call deeper n + 1\n  return\n";
  std::string host = pack(dir, "deep", program, false);
  std::string exe = pack(dir, "deep", program, true);
  process_result want = run_process({"sh", "-c", "ulimit -s 8192 2>/dev/null; exec \"$0\"", host});
  process_result got = run_under_wine(exe, {});
  std::vector<std::string> host_lines = split_lines(want.out),
                           lines = split_lines(as_on_host(got.out, exe, host));
  ASSERT_FALSE(host_lines.empty());
  ASSERT_FALSE(lines.empty()) << got.err;
  long host_depth = std::stol(host_lines.back()), depth = std::stol(lines.back());
  EXPECT_GE(depth, host_depth * 9 / 10) << "Linux: " << host_depth;
  EXPECT_EQ(got.err,
            "Stack overflow: the program's calls nest too deeply for the stack of 8 MiB\n");
  EXPECT_EQ(got.status, 0xC00000FD & 0xFF);
  EXPECT_NE(run_process({objdump, "-p", exe}).out.find("SizeOfStackReserve\t0000000000800000\n"),
            std::string::npos);
}

// A command goes to the system's cmd.exe even where COMSPEC is not set, as a
// program started with an environment of its own may have it: the system
// looks for "CMD.EXE" by name in the current folder first, and the
// interpreter takes a SHELL (which MSYS sets) before it. The cmd.exe of wine
// unsets COMSPEC, and SHELL where asked, for the executable it starts.
TEST_F(Windows, CommandsFindTheSystemsCmdWithoutComspec) {
  temp_dir dir;
  std::string exe = pack(dir, "shell",
                         "say 'comspec' value('COMSPEC',, 'ENVIRONMENT')\n"
                         "'echo from the shell'\nsay 'rc' rc\n",
                         true);
  ASSERT_EQ(run_process({"mkdir", dir / "cwd"}).status, 0);
  pack(dir, "cwd/CMD", "parse arg all\nsay 'the CMD.EXE of the current folder ran:' all\nexit 7\n",
       true, {"--no-key", "--call-type", "command"});
  process_options o;
  o.cwd = dir / "cwd";
  process_result usual = run_under_wine(exe, {}, o);
  std::vector<std::string> lines = split_lines(usual.out);
  ASSERT_EQ(lines.size(), 3u) << usual.out << usual.err;
  const std::string system_cmd = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_EQ(system_cmd.substr(system_cmd.size() - 9), "\\cmd.exe\r") << system_cmd;
  EXPECT_EQ(usual.out, lines[0] + "\nfrom the shell\r\nrc 0\r\n");
  for (const std::string shell : {"", "set SHELL=&& ", "set SHELL=/bin/sh&& "}) {
    process_result r = run_under_wine("C:\\windows\\system32\\cmd.exe",
                                      {"/c", shell + "set COMSPEC=&& " + windows_path(exe)}, o);
    EXPECT_EQ(r.out, usual.out) << shell;
    EXPECT_EQ(r.status, 0) << shell;
  }
}

// The entries of a folder and below, with size and time of last change, sorted.
std::string snapshot(const std::string &dir) {
  return run_process(
             {"sh", "-c", "cd \"$1\" && find . -printf '%p %y %s %T@\\n' | sort", "sh", dir})
      .out;
}

TEST_F(Windows, SetUpAgainChangesNothingAndLeavesTheMachinesPackagesAlone) {
  const std::string foreign = run_process({"dpkg", "--print-foreign-architectures"}).out;
  const std::string folder = snapshot(targets + "/" + arch);
  process_result r = run_process({bindlet, "target", "add", arch, "--prefix", targets});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a second set-up did work again";
  EXPECT_EQ(snapshot(targets + "/" + arch), folder);
  EXPECT_EQ(run_process({"dpkg", "--print-foreign-architectures"}).out, foreign);
  EXPECT_EQ(foreign, "");
  r = run_process({bindlet, "target", "list", "--prefix", targets});
  EXPECT_NE(r.out.find(arch + " " + sysroot() + "\n"), std::string::npos) << r.out;
  // What the sysroot holds: the archives and their headers, built for
  // Windows on x86-64, and their licences.
  for (const char *file :
       {"usr/lib/x86_64-w64-mingw32/libregina.a", "usr/lib/x86_64-w64-mingw32/libsodium.a",
        "usr/lib/x86_64-w64-mingw32/libz.a", "usr/include/rexxsaa.h", "usr/include/sodium.h",
        "usr/include/zlib.h", "usr/lib/x86_64-w64-mingw32/liblz4.a", "usr/include/lz4.h",
        "usr/share/doc/regina-rexx/COPYING-LIB"}) {
    EXPECT_TRUE(file_exists(sysroot() + "/" + file)) << file;
  }
  r = run_process({objdump, "-f", sysroot() + "/usr/lib/x86_64-w64-mingw32/libregina.a"});
  EXPECT_NE(r.out.find("file format pe-x86-64"), std::string::npos) << r.out.substr(0, 300);
  EXPECT_EQ(r.out.find("file format elf"), std::string::npos);
  std::string toolchain = read_file(targets + "/" + arch + "/toolchain.cmake");
  EXPECT_NE(toolchain.find("set(CMAKE_SYSTEM_NAME Windows)\n"), std::string::npos) << toolchain;
  EXPECT_NE(toolchain.find("set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)\n"),
            std::string::npos);
}

// The consumer project for Windows, run under wine: an executable with a
// routine too, and the 8 MiB stack of bindlet's own link in each.
consumer_target windows_consumer() {
  consumer_target t;
  t.name = arch;
  t.test_name = "windows_x64";
  t.suffix = ".exe";
  // Its routine comes from memory, with the hooks that every Windows link has.
  consumer_executable twice = {"twice", "PROGRAM twice_main.rexx ROUTINES twice.rexx NO_KEY"};
  twice.like_host = false;
  twice.args = {"21"};
  twice.out = "42\r\n";
  // What to ship with it, and the kit that relinks it.
  consumer_executable shipped = {"shipped", "PROGRAM greet.rexx NO_KEY SHIP shipped-ship"};
  shipped.shipped = true;
  t.executables = {
      {"greet", "PROGRAM greet.rexx NO_KEY"},
      {"greet_static", "PROGRAM greet.rexx NO_KEY STATIC"},
      twice,
      shipped,
  };
  t.set_up = [] { set_up(); };
  t.why_cannot_run = [] { return std::string(); };
  t.run = [](const std::string &exe, const std::vector<std::string> &args) {
    return run_under_wine(exe, args);
  };
  t.as_on_host = as_on_host;
  t.file_fact = [](const std::string &exe) {
    const std::string field = "SizeOfStackReserve";
    std::string headers = run_process({objdump, "-p", exe}).out;
    size_t at = headers.find(field);
    return at == std::string::npos ? "" : headers.substr(at, headers.find('\n', at) - at);
  };
  t.fact = "SizeOfStackReserve\t0000000000800000";
  return t;
}

// Builds dir/src/tool.rexx for Windows with the options (routines, --data)
// into dir/name.exe; fails the test when bindlet fails or says anything but
// the warnings.
std::string pack_with_data(const temp_dir &dir, const std::string &name,
                           const std::vector<std::string> &options,
                           const std::string &warnings = "") {
  std::vector<std::string> argv = {
      bindlet, "build", dir / "src/tool.rexx", "--no-key", "--target", arch, "--target-prefix",
      targets, "-o",    dir / (name + ".exe")};
  argv.insert(argv.end(), options.begin(), options.end());
  process_result r = run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, warnings);
  return dir / (name + ".exe");
}

// The options of every run of the data tests: from dir/elsewhere, in one
// zone, with dir/tmp for temporary files.
process_options data_run(const temp_dir &dir) {
  run_process({"mkdir", "-p", dir / "elsewhere", dir / "tmp"});
  process_options o;
  o.cwd = dir / "elsewhere";
  o.env = {"TZ=UTC", "TMP=" + windows_path(dir / "tmp"), "TEMP=" + windows_path(dir / "tmp")};
  return o;
}

// The run of a Windows executable moved into dir/moved with a decoy of one
// data name beside it, once every file it was built from is gone from disk;
// dir/tmp is to be empty after.
process_result run_moved(const temp_dir &dir, const std::string &exe) {
  run_process({"mkdir", "-p", dir / "moved"});
  EXPECT_EQ(rename(exe.c_str(), (dir / "moved/tool.exe").c_str()), 0);
  EXPECT_EQ(run_process({"rm", "-r", dir / "src"}).status, 0);
  write_file(dir / "moved/lf.txt", "the file on disk\n");
  process_result r = run_under_wine(dir / "moved/tool.exe", {}, data_run(dir));
  r.out = as_on_host(r.out, dir / "moved/tool.exe", "tool");
  EXPECT_EQ(read_file(dir / "moved/lf.txt"), "the file on disk\n");
  EXPECT_EQ(run_process({"ls", "-A", dir / "tmp"}).out, "");
  return r;
}

// The output of the reading program cut at each file's first line ("-- "),
// with the name that line gives.
std::vector<std::pair<std::string, std::string>> per_file(const std::string &out) {
  std::vector<std::pair<std::string, std::string>> parts = {{"", ""}};
  for (const std::string &line : split_lines(out)) {
    if (line.compare(0, 3, "-- ") == 0) parts.push_back({line.substr(3), ""});
    parts.back().second += line + "\n";
  }
  return parts;
}

// The stream functions read each data file as the Windows interpreter reads
// the real file beside the program (the same program built without data and
// run there). That interpreter opens files through the system's ANSI calls,
// which take no UTF-8 name: a file whose name is beyond ASCII, which is
// served by its UTF-8 name as packed, reads as the same release of the
// interpreter built for Linux reads it.
TEST_F(Windows, DataFilesReadAsTheInterpreterReadsTheFilesBesideTheProgram) {
  temp_dir dir;
  write_data_sources(dir, data_reading_program('/'));
  process_result linux =
      run_process({interpreter_for({"--static"}), dir / "src/tool.rexx"}, data_run(dir));
  ASSERT_EQ(linux.status, 0) << linux.err;
  write_file(dir / "src/tool.rexx", data_reading_program('\\'));
  std::string plain = pack_with_data(dir, "src/plain", {});
  process_result windows = run_under_wine(plain, {}, data_run(dir));
  ASSERT_EQ(windows.status, 0) << windows.err;
  windows.out = as_on_host(windows.out, plain, "tool");
  std::string exe = pack_with_data(dir, "built", data_options(dir));
  process_result got = run_moved(dir, exe);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  auto want = per_file(windows.out), linux_want = per_file(linux.out), parts = per_file(got.out);
  ASSERT_EQ(parts.size(), data_files().size() + 1) << got.out;
  ASSERT_EQ(want.size(), parts.size()) << windows.out;
  ASSERT_EQ(linux_want.size(), parts.size()) << linux.out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string &name = parts[i].first;
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return c > 0; });
    EXPECT_EQ(parts[i].second, (ascii ? want : linux_want)[i].second) << name;
  }
}

// Writing a data file fails as writing a file that Windows refuses to write
// does (the stream's description is the system's, of ERROR_ACCESS_DENIED:
// the Windows interpreter's beside a folder of that name, which the system
// refuses alike), and writes nothing: the file then reads as packed, as the
// real file reads.
TEST_F(Windows, WritingADataFileIsRefusedAsForAReadOnlyFile) {
  temp_dir dir;
  write_data_writing_sources(dir, '/');
  process_options in_src;
  in_src.cwd = dir / "src";
  process_result linux = run_process(
      as_user_bound_by_modes({interpreter_for({"--static"}), dir / "src/tool.rexx"}), in_src);
  ASSERT_EQ(read_file(dir / "src/lf.txt"), "one\ntwo\nthree\n");
  ASSERT_EQ(linux.status, 0) << linux.err;
  write_file(dir / "src/tool.rexx", data_writing_program('\\'));
  run_process({"mkdir", "-p", dir / "refused/lf.txt"});
  std::string refused = pack_with_data(dir, "refused/tool", {});
  process_result windows = run_under_wine(refused, {}, data_run(dir));
  ASSERT_EQ(windows.status, 0) << windows.err;
  // The writes' three lines, then the file's.
  std::vector<std::string> lines = split_lines(linux.out);
  ASSERT_EQ(lines.size(), 6u) << linux.out;
  std::string want = as_on_host(windows.out, refused, "tool");
  for (size_t i = 3; i < lines.size(); ++i) want += lines[i] + "\n";
  std::string exe = pack_with_data(dir, "built", {"--data", dir / "src/lf.txt"});
  process_result got = run_moved(dir, exe);
  EXPECT_EQ(got.out, want);
  EXPECT_EQ(got.err, windows.err);
  EXPECT_EQ(got.status, 0);
}

// A data name is a Windows name: in any case, with '/' or '\' between its
// folders, after the folder in another case or with '/' too. Each form
// reads as the Windows interpreter reads the real file beside the program
// (the same program built without data and run there); its full path is
// the system's. Other names reach the disk.
TEST_F(Windows, DataNamesAreComparedAsWindowsComparesNames) {
  temp_dir dir;
  const std::string program =
      "parse source . . me\nhere = left(me, lastpos('\\', me))\n"
      "forms = 'lf.txt LF.TXT Lf.Txt table\\codes.csv table/codes.csv TABLE\\Codes.CSV"
      " table\\\\codes.csv table\\absent.csv lf.txt.bak'\n"
      "folders = here translate(here) translate(here, '/', '\\') lower(here)\n"
      "do i = 1 to words(folders)\n"
      "  folder = word(folders, i)\n"
      "  do j = 1 to words(forms)\n"
      "    f = folder || word(forms, j)\n"
      "    full = stream(f, 'c', 'query exists')\n"
      "    say i word(forms, j) (translate(left(full, length(here))) == translate(here))"
      " substr(full, length(here) + 1) stream(f, 'c', 'query size') c2x(charin(f, 1, 4))\n"
      "    call stream f, 'c', 'close'\n"
      "  end\n"
      "end\n";
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/table").c_str(), 0755);
  write_file(dir / "src/tool.rexx", program);
  write_file(dir / "src/lf.txt", "one\ntwo\n");
  write_file(dir / "src/table/codes.csv", "a,1\nb,2\n");
  std::string plain = pack_with_data(dir, "src/plain", {});
  process_result want = run_under_wine(plain, {}, data_run(dir));
  ASSERT_EQ(want.status, 0) << want.err;
  want.out = as_on_host(want.out, plain, "tool");
  // Each form of a packed name reads the file; the two that name no file
  // read nothing, on disk as packed.
  EXPECT_EQ(split_lines(want.out).size(), 36u) << want.out;
  EXPECT_EQ(want.out.find("1 lf.txt 1 lf.txt 8 6F6E650A\n"), 0u) << want.out;
  std::string exe =
      pack_with_data(dir, "built", {"--data", dir / "src/lf.txt", "--data", dir / "src/table"});
  process_result got = run_moved(dir, exe);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.status, 0);
}

// The routine search never sees data, nor a stream function a routine: a
// data file named as a routine's file, in a folder of REGINA_MACROS, is no
// routine (the call is a command, which cmd.exe does not find), and the
// routines' folder gives the program nothing to read.
TEST_F(Windows, DataAndRoutinesStayApart) {
  temp_dir dir;
  const std::string reads =
      "here = left(me, lastpos('\\', me))\n"
      "say c2x(charin(here'HELPER.rexx', 1, 6))\ncall helper\nsay 'rc' rc\n";
  struct {
    const char *what;
    std::string program;
    std::vector<std::string> routines;
    std::string out;
    std::string helper_line;
  } cases[] = {
      {"with a routine",
       "parse source . . me\nsay twice(2) '[' || charin(me'\\TWICE.rexx', 1, 20) || ']'\n" + reads,
       {dir / "src/twice.rexx"},
       "4 []\r\n72657475726E\r\nrc 9009\r\n",
       "5"},
      {"without routines", "parse source . . me\n" + reads, {}, "72657475726E\r\nrc 9009\r\n", "4"},
  };
  for (const auto &c : cases) {
    mkdir((dir / "src").c_str(), 0755);
    write_file(dir / "src/HELPER.rexx", "return 'the data file ran'\n");
    write_file(dir / "src/twice.rexx", "return arg(1) * 2\n");
    write_file(dir / "src/tool.rexx", c.program);
    std::vector<std::string> options = c.routines;
    options.insert(options.end(), {"--data", dir / "src/HELPER.rexx"});
    std::string exe = pack_with_data(
        dir, "tool", options,
        "bindlet: warning: '" + dir / "src/tool.rexx" + "' line " + c.helper_line +
            " calls HELPER, which is not in the executable: at run time the interpreter looks "
            "for it on REGINA_MACROS and PATH\n");
    unlink((dir / "src/HELPER.rexx").c_str());
    process_options o;
    o.env = {"REGINA_MACROS=" + windows_path(dir / "src")};
    process_result r = run_under_wine(exe, {}, o);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err.find("the data file ran"), std::string::npos) << c.what << r.err;
    EXPECT_NE(r.err, "") << c.what;
    unlink(exe.c_str());
  }
}

// The program's reads of the environment, with a routine and data on, read
// as the interpreter on this machine reads them from the same files.
TEST_F(Windows, EnvironmentReadsAsTheInterpreterReadsIt) {
  temp_dir dir;
  std::vector<std::string> options = write_environment_sources(dir);
  options.push_back("--no-key");
  process_options o;
  o.env = environment_variables();
  o.env.push_back("REGINA_MACROS=" + dir / "src");
  process_result regina = run_process({interpreter_for({"--static"}), dir / "src/main.rexx"}, o);
  ASSERT_EQ(regina.status, 0) << regina.err;
  mkdir((dir / "out").c_str(), 0755);
  std::vector<std::string> build = {
      bindlet,    "build", dir / "src/main.rexx", "-o",   dir / "out/app.exe",
      "--target", arch,    "--target-prefix",     targets};
  build.insert(build.end(), options.begin(), options.end());
  process_result b = run_process(build);
  ASSERT_EQ(b.status, 0) << b.err;
  mkdir((dir / "empty").c_str(), 0755);
  o.env.back() = "REGINA_MACROS=" + windows_path(dir / "empty");
  process_result r = run_under_wine(dir / "out/app.exe", {}, o);
  std::vector<std::string> want = split_lines(regina.out),
                           got =
                               split_lines(as_on_host(r.out, dir / "out/app.exe", dir / "out/app"));
  ASSERT_EQ(got.size(), want.size()) << r.out << r.err;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << (i == 0 ? "the data file" : environment_reads()[i - 1].what);
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A data file is read from a temporary file, in the folder of TMP, that is
// there while the program runs and gone once it ends, however it ends: here
// by an overflow of the stack, which ends the process at once. A file of
// several chunks reads whole.
TEST_F(Windows, TheTemporaryFileOfDataIsGoneWhenTheProgramEnds) {
  temp_dir dir;
  std::string big;
  for (size_t i = 0; i < 3000000; ++i) big += static_cast<char>(i * 7 % 251);
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "tmp").c_str(), 0755);
  write_file(dir / "src/big.bin", big);
  write_file(dir / "src/tool.rexx",
             "parse source . . me\nhere = left(me, lastpos('\\', me))\nhow = arg(1)\n"
             "f = here'big.bin'\n"
             "say length(charin(f, 1, 4000000)) c2x(charin(f, 1048575, 4))\n"
             "address system 'dir /b \"' || value('TMP', , 'ENVIRONMENT') || '\\bindlet-*\"'"
             " with output stem listed.\n"
             "say (listed.0 > 0) left(listed.1, 8) right(listed.1, 4)\n"
             "if how = 'crash' then call deeper\nexit 0\n"
             "deeper: call deeper\n");
  std::string exe = pack_with_data(dir, "tool", {"--data", dir / "src/big.bin"});
  ASSERT_EQ(run_process({"rm", "-r", dir / "src"}).status, 0);
  auto hex = [](const std::string &bytes) {
    std::string h;
    for (unsigned char c : bytes) h += "0123456789ABCDEF"[c >> 4], h += "0123456789ABCDEF"[c & 15];
    return h;
  };
  // While it runs, the file is there (under wine, once in a loaded run, two
  // were: both were gone at the end, which is what this test holds to).
  const std::string read =
      std::to_string(big.size()) + " " + hex(big.substr(1048574, 4)) + "\r\n1 bindlet- .tmp\r\n";
  process_options o;
  o.env = {"TMP=" + windows_path(dir / "tmp"), "TEMP=" + windows_path(dir / "tmp")};
  for (const char *how : {"end", "crash"}) {
    process_result r = run_under_wine(exe, {how}, o);
    EXPECT_EQ(r.out, read) << how;
    EXPECT_EQ(r.status, std::string(how) == "end" ? 0 : 0xC00000FD & 0xFF) << how << r.err;
    // The wine server closes a process's handles, and so deletes the file,
    // a moment after the process has ended: it is given up to 10 s.
    std::string left;
    for (int tries = 0; tries < 100; ++tries) {
      left = run_process({"ls", "-A", dir / "tmp"}).out;
      if (left.empty()) break;
      usleep(100000);
    }
    EXPECT_EQ(left, "") << how;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, ConsumerProject, testing::Values(windows_consumer()),
                         [](const testing::TestParamInfo<consumer_target> &i) {
                           return i.param.test_name;
                         });

// The compiler with POSIX threads, and its package, are named to a user who
// cannot install it.
TEST(WindowsSetUp, MissingCompilerNamesItsPackageToAUserWhoCannotInstallIt) {
  temp_dir dir;
  std::vector<std::string> argv = {bindlet, "target", "add", arch, "--prefix", dir / "t"};
  std::string unreachable =
      as_user_who_cannot_install(bindlet, BINDLET_SOURCE_DIR "/launcher/record.h", dir, &argv);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  process_options o;
  o.env = {"PATH=" + dir / "bin"};
  process_result r = run_process(argv, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "bindlet: error: cannot set up the target 'windows-x64': the cross compiler "
            "'x86_64-w64-mingw32-g++-posix' is missing: install the package "
            "g++-mingw-w64-x86-64-posix (as root: apt-get install g++-mingw-w64-x86-64-posix)\n");
  EXPECT_FALSE(file_exists(dir / "t"));
}

// A source tarball whose hash is not the one bindlet knows, or not the one
// the signed index gives, is refused before it is unpacked, and the set-up
// leaves nothing behind. apt-get is a stand-in that lists the file as the
// index would; the download is apt's own, from a file of this machine.
TEST(WindowsSetUp, SourceWithAnotherHashIsRefusedAndLeavesNothing) {
  const std::string pinned = "fa4b269aca72e959b2c991bbbccd516c76d7d2ed1db147707721d1808a045264";
  const std::string name = "regina-rexx_3.9.5+dfsg1.orig.tar.xz";
  struct {
    std::string listed_hash, error_end;
  } cases[] = {
      // The index and bindlet disagree: nothing is downloaded.
      {std::string(64, '0'), "the signed index of trixie gives " + name +
                                 " another hash than bindlet's (" + std::string(64, '0') +
                                 ", not " + pinned + ")\n"},
      // They agree, but the file is another: apt's downloader refuses it, and
      // its own message is the reason.
      {pinned, "bad.tar.xz  Hash Sum mismatch (-v shows its lines)\n"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    // apt's download user reads the file and writes into the download folder.
    ASSERT_EQ(run_process({"chmod", "755", dir.path}).status, 0);
    ASSERT_EQ(run_process({"mkdir", dir / "bin", dir / "tmp"}).status, 0);
    ASSERT_EQ(run_process({"chmod", "1777", dir / "tmp"}).status, 0);
    write_file(dir / "bad.tar.xz", "not Regina's source\n");
    write_file(dir / "bin/apt-get",
               "#!/bin/sh\n"
               "for word; do\n"
               "  if [ \"$word\" = --print-uris ]; then\n"
               "    echo \"'file://" +
                   dir / "bad.tar.xz" + "' " + name + " 20 SHA256:" + c.listed_hash +
                   "\"; exit 0\n"
                   "  fi\n"
                   "done\n"
                   "exit 0\n");
    ASSERT_EQ(run_process({"chmod", "755", dir / "bin/apt-get"}).status, 0);
    process_options o;
    o.env = {"PATH=" + dir / "bin" + ":/usr/bin:/bin", "TMPDIR=" + dir / "tmp"};
    process_result r = run_process({bindlet, "target", "add", arch, "--prefix", dir / "t"}, o);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_FALSE(lines.empty());
    const std::string want_start = "bindlet: error: cannot set up the target '" + arch +
                                   "': cannot download the sources for " + arch + ": ";
    std::string last = lines.back() + "\n";
    EXPECT_EQ(last.substr(0, want_start.size()), want_start) << r.err;
    EXPECT_GE(last.size(), c.error_end.size());
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), c.error_end.size())), c.error_end)
        << r.err;
    EXPECT_EQ(run_process({"ls", "-A", dir / "tmp"}).out, "");
    EXPECT_EQ(run_process({"ls", "-A", dir / ("t/" + arch)}).out, ".lock\n");
    EXPECT_EQ(run_process({bindlet, "target", "list", "--prefix", dir / "t"}).out, "");
  }
}

// The kit of --ship gives the same executable again in another folder, and
// it runs.
TEST_F(Windows, ShipKitRelinksTheSameExecutable) {
  temp_dir dir;
  std::vector<std::string> options = ship_fixture_options();
  options.insert(options.end(), {"--no-key", "--target", arch, "--target-prefix", targets});
  shipped s = ship_and_relink(dir, fixtures + "/ship/prog.rexx", "prog.exe", options);
  EXPECT_TRUE(read_file(s.relinked) == read_file(s.exe));
  process_result r = run_under_wine(s.relinked, {});
  EXPECT_EQ(r.out, "twice 42\r\ndata alpha\r\nregutil 0\r\n");
  EXPECT_EQ(r.status, 3) << r.err;
}

}  // namespace
