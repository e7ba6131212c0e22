// Executables for other architectures: targets set up from Debian's packages,
// the launcher's unit tests cross-compiled and run under qemu-user, and packed
// programs built with --target, run under qemu-user and compared with the same
// programs built for this machine.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "consumer_project.h"
#include "hidden.h"
#include "packing.h"
#include "process.h"

namespace {

const std::string source_dir = BINDLET_SOURCE_DIR;
const std::string build_dir = BINDLET_BUILD_DIR;
// The targets that the tests set up, kept between runs so that a rerun is quick.
const std::string targets = TARGETS_DIR;

// What the tests know of each architecture, independently of bindlet.
struct arch_facts {
  std::string name, triplet, qemu;
  std::string machine;    // the machine that readelf names in the ELF header
  std::string processor;  // CMAKE_SYSTEM_PROCESSOR in a toolchain file
};
const arch_facts known_archs[] = {
    {"arm64", "aarch64-linux-gnu", "qemu-aarch64-static", "AArch64", "aarch64"},
    {"s390x", "s390x-linux-gnu", "qemu-s390x-static", "IBM S/390", "s390x"},
    {"armhf", "arm-linux-gnueabihf", "qemu-arm-static", "ARM", "arm"},
    {"ppc64el", "powerpc64le-linux-gnu", "qemu-ppc64le-static", "PowerPC64", "ppc64le"},
};

// Test names show the architecture alone.
void PrintTo(const arch_facts &a, std::ostream *os) { *os << a.name; }

// The architectures under test: TEST_TARGETS, names separated by commas.
std::vector<arch_facts> archs_under_test() {
  std::vector<arch_facts> archs;
  std::string list = TEST_TARGETS;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = std::min(list.find(',', start), list.size());
    std::string name = list.substr(start, end - start);
    for (const arch_facts &a : known_archs) {
      if (a.name == name) archs.push_back(a);
    }
    start = end + 1;
  }
  return archs;
}

std::string sysroot_of(const arch_facts &a) { return targets + "/" + a.name + "/sysroot"; }

// Sets the target up in the tests' folder (a no-op once done). bindlet holds
// a lock while it works, so that tests running side by side may all ask.
void set_up(const arch_facts &a) {
  process_result r = run_process({bindlet, "target", "add", a.name, "--prefix", targets});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out, a.name + " " + sysroot_of(a) + "\n");
}

// Why qemu-user cannot run the target's programs here, or "" when it can. The
// probe is the target's C library, which prints its version when run.
std::string why_qemu_cannot_run(const arch_facts &a) {
  process_result which = run_process({"sh", "-c", "command -v " + a.qemu});
  if (which.status != 0) return a.qemu + " is not installed";
  process_result r = run_process(
      {a.qemu, "-L", sysroot_of(a), sysroot_of(a) + "/lib/" + a.triplet + "/libc.so.6"});
  if (r.status != 0 || r.out.find("GNU C Library") == std::string::npos) {
    return a.qemu + " cannot run " + a.name + " programs here: " + r.err;
  }
  return "";
}

// The machine of an ELF file, as readelf names it: "AArch64", "Advanced Micro Devices X86-64".
std::string machine_of(const std::string &file) {
  for (const std::string &line : split_lines(run_process({"readelf", "-h", file}).out)) {
    size_t at = line.find("Machine:");
    if (at != std::string::npos) return line.substr(line.find_first_not_of(' ', at + 8));
  }
  return "";
}

// Runs exe, an executable for the target, under qemu-user with root as the prefix.
process_result run_under_qemu(const arch_facts &a, const std::string &root, const std::string &exe,
                              const std::vector<std::string> &args,
                              const process_options &options = process_options()) {
  std::vector<std::string> argv = {a.qemu, "-L", root, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, options);
}

// Text with each of the folders replaced by "<dir>", so that runs from two
// folders compare.
std::string in_any_folder(std::string text, const std::vector<std::string> &folders) {
  for (const std::string &f : folders) {
    for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at)) {
      text.replace(at, f.size(), "<dir>");
    }
  }
  return text;
}

// The entries of a folder and below, with size and time of last change, sorted.
std::string snapshot(const std::string &dir) {
  return run_process(
             {"sh", "-c", "cd \"$1\" && find . -printf '%p %y %s %T@\\n' | sort", "sh", dir})
      .out;
}

// What the machine's package configuration says of the things a set-up must not touch.
std::string machine_packages() {
  std::string s = "foreign: " + run_process({"dpkg", "--print-foreign-architectures"}).out;
  for (const char *p : {"g++", "regina-rexx", "libregina3-dev"}) {
    s += std::string(p) + ": " +
         run_process({"dpkg-query", "-W", "-f=${Status} ${Architecture}\n", p}).out;
  }
  return s;
}

class Target : public testing::TestWithParam<arch_facts> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(set_up(GetParam())); }
  // Skips the test, saying why, where qemu-user cannot run the target's programs.
  bool qemu_missing() {
    std::string why = why_qemu_cannot_run(GetParam());
    if (why.empty()) return false;
    skip_reason = why;
    return true;
  }
  std::string skip_reason;
};

TEST_P(Target, SetUpAgainChangesNothingAndLeavesTheMachinesPackagesAlone) {
  const arch_facts &a = GetParam();
  const std::string before = machine_packages();
  const std::string folder = snapshot(targets + "/" + a.name);
  process_result r = run_process({bindlet, "target", "add", a.name, "--prefix", targets});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a second set-up did work again";
  EXPECT_EQ(r.out, a.name + " " + sysroot_of(a) + "\n");
  EXPECT_EQ(snapshot(targets + "/" + a.name), folder);
  EXPECT_EQ(machine_packages(), before);
  // The set-up that SetUp may have done first changed nothing either.
  EXPECT_EQ(run_process({"dpkg", "--print-foreign-architectures"}).out, "");
  for (const char *tool : {"g++", "regina", "c++"}) {
    EXPECT_EQ(run_process({"sh", "-c", std::string("command -v ") + tool}).status, 0) << tool;
  }
  r = run_process({bindlet, "target", "list", "--prefix", targets});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(a.name + " " + sysroot_of(a) + "\n"), std::string::npos) << r.out;
  // Without --prefix: $BINDLET_TARGET_PREFIX, else the user's data folder,
  // $XDG_DATA_HOME, else ~/.local/share; a relative folder is taken from the
  // current folder.
  temp_dir dir;
  ASSERT_EQ(
      run_process({"mkdir", "-p", dir / "data/bindlet", dir / "home/.local/share/bindlet"}).status,
      0);
  for (const char *link : {"data/bindlet/targets", "home/.local/share/bindlet/targets", "rel"}) {
    ASSERT_EQ(symlink(targets.c_str(), (dir / link).c_str()), 0) << link;
  }
  struct {
    std::vector<std::string> env, args;
    std::string prefix;
  } forms[] = {
      {{"XDG_DATA_HOME=" + dir / "data", "HOME=" + dir / "nowhere"},
       {},
       dir / "data/bindlet/targets"},
      {{"XDG_DATA_HOME=relative", "HOME=" + dir / "home"},
       {},
       dir / "home/.local/share/bindlet/targets"},
      {{"XDG_DATA_HOME=", "HOME=" + dir / "nowhere"}, {"--prefix", "rel"}, dir / "rel"},
      {{"BINDLET_TARGET_PREFIX=" + dir / "rel", "XDG_DATA_HOME=" + dir / "nowhere"},
       {},
       dir / "rel"},
      {{"BINDLET_TARGET_PREFIX=rel", "HOME=" + dir / "nowhere"}, {}, dir / "rel"},
      {{"BINDLET_TARGET_PREFIX=", "XDG_DATA_HOME=" + dir / "data"},
       {},
       dir / "data/bindlet/targets"},
      // The option wins.
      {{"BINDLET_TARGET_PREFIX=" + dir / "nowhere"}, {"--prefix", "rel"}, dir / "rel"},
  };
  for (const auto &f : forms) {
    process_options o;
    o.env = f.env;
    o.cwd = dir.path;
    std::vector<std::string> argv = {bindlet, "target", "list"};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    r = run_process(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(a.name + " " + f.prefix + "/" + a.name + "/sysroot\n"), std::string::npos)
        << r.out;
  }
  // The sysroot holds no link to the machine's own files.
  r = run_process({"find", sysroot_of(a), "-lname", "/*"});
  EXPECT_EQ(r.out, "");
  // The toolchain file names the target's compiler and the sysroot.
  std::string toolchain = read_file(targets + "/" + a.name + "/toolchain.cmake");
  EXPECT_NE(toolchain.find("set(CMAKE_CXX_COMPILER " + a.triplet + "-g++)"), std::string::npos);
  EXPECT_NE(toolchain.find("set(CMAKE_SYSROOT \"" + sysroot_of(a) + "\")"), std::string::npos);
}

TEST_P(Target, LauncherUnitTestsPassUnderQemu) {
  const arch_facts &a = GetParam();
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  // This tree configured again for the target, with the toolchain file of its
  // set-up; only the unit tests are built.
  const std::string cross = build_dir + "/cross-" + a.name;
  process_result r =
      run_process({CMAKE_COMMAND, "-S", source_dir, "-B", cross,
                   "-DCMAKE_TOOLCHAIN_FILE=" + targets + "/" + a.name + "/toolchain.cmake",
                   "-DCMAKE_BUILD_TYPE=RelWithDebInfo"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_process(
      {CMAKE_COMMAND, "--build", cross, "-j", "4", "--target", "launcher_test", "tool_test"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(machine_of(cross + "/launcher/launcher_test"), a.machine);
  // qemu-user emulates no address-space limit, which the allocation-failure
  // tests rely on, and the guest's break is a mapping of the emulator's, whose
  // huge pages the guest's alignment does not decide: those tests run only
  // where the tests run natively.
  for (const char *test : {"launcher/launcher_test", "tool/tool_test"}) {
    r = run_under_qemu(
        a, sysroot_of(a), cross + "/" + std::string(test),
        {"--gtest_filter=-ExpandProgramDeathTest.RealAllocationFailuresNameTheirLine:"
         "CheckSyntaxDeathTest.InterpreterOutOfMemoryIsNoSyntaxError:"
         "PrepareHeap.TheHeapHasAHugePageWhereverTheBreakStarts"});
    EXPECT_EQ(r.status, 0) << test << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
  }
}

// One packed program and the runs that compare: the same arguments and input
// for the executable of this machine and the target's.
struct program_case {
  std::string name;
  std::string program;
  std::vector<std::vector<std::string>> runs;
  std::string key;  // the disclosure key; "" for --no-key
  std::vector<std::string> options = {};
  std::vector<std::pair<std::string, std::string>> routines = {};  // file name, text
  std::vector<std::pair<std::string, std::string>> data = {};      // --data: file name, bytes
};

// A program long enough that most of its text is decoded a word at a time.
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

// A program that reads its own text back as it runs.
const char precompiled_program[] =
    "/* precompiled */\n"
    "say sourceline(1) sourceline()\n"
    "do i = 1 to 3\n"
    "  say i twice(i)\n"
    "end\n"
    "if arg(1) = 'x' then say 1 + 'a'\n"
    "exit 0\n"
    "twice: return arg(1) * 2\n";

const char data_program[] =
    "parse source . . me\nhere = left(me, lastpos('/', me))\nf = here'words.txt'\n"
    "do while lines(f) > 0; say linein(f); end\n"
    "say stream(f, 'c', 'query size') chars(here'bin.dat') c2x(charin(here'bin.dat', 1, 9))\n"
    "say lineout(f, 'more') stream(f, 'd')\n"
    // Other spellings of the names, and one that fails as on disk.
    "say chars(here'./words.txt') chars(here'.//bin.dat') chars(here'nope/../bin.dat')"
    " '[' || linein(here'words.txt/') || ']' stream(here'words.txt/', 'd')\n"
    // Closed before the end: Debian's interpreter, which the shared build
    // runs, frees an open file twice at the end when its name hashes as a
    // failed open's does (the standalone one is patched).
    "call stream f, 'c', 'close'; call stream here'bin.dat', 'c', 'close'\n"
    "call stream here'./words.txt', 'c', 'close'; call stream here'.//bin.dat', 'c', 'close'\n";

std::vector<program_case> program_cases() {
  const std::vector<std::pair<std::string, std::string>> data = {
      {"words.txt", "one\r\ntwo\nthree"}, {"bin.dat", std::string("\0\1\xff\r\n", 5)}};
  const std::string args = read_file(fixtures + "/args.rexx");
  // Found by the interpreter's search and read from memory: calls, a
  // command in a routine, and the routine's own name in PARSE SOURCE.
  const std::string routines_program =
      "say twice(21)\ncall shout 'from a bundled routine'\nr = result\ncall where\n"
      "say result\nsay where()\nexit twice(r)\n";
  const std::vector<std::pair<std::string, std::string>> routines = {
      {"twice.rexx", "return arg(1) * 2\n"},
      {"Shout.rexx", "say translate(arg(1))\nreturn 4\n"},
      {"where.rexx",
       "'echo a command in a routine'\nparse source system how name\n"
       "return how name\n"}};
  return {
      {"args", args, {{}, {"a", "", "b  c"}, {"--key="}, {"--key=x", "y"}}, ""},
      {"status3", "exit 3\n", {{}}, ""},
      {"status255", "exit arg(1)\n", {{"255"}, {"0"}, {"17"}}, ""},
      {"returned", "return 7\n", {{}}, ""},
      {"source", "parse source system how name\nsay system how name\n", {{}}, ""},
      {"syntax", "say 'before'\nsay 1 +\n", {{}}, "", {"--no-check"}},
      {"command",
       "parse arg all\nsay '[' || all || ']' arg()\n",
       {{"a", "", "b  c"}},
       "",
       {"--call-type", "command"}},
      {"empty", "/* nothing but a comment */\n", {{"x"}}, ""},
      {"shell", "'echo from the shell | tr a-z A-Z'\nexit rc\n", {{}}, ""},
      {"long", long_program(), {{}}, ""},
      {"keyed", args, {{"--key=s3cret"}, {"--key=s3creT"}, {"--key=short"}, {"plain"}}, "s3cret"},
      {"routines", routines_program, {{}}, "", {}, routines},
      {"routines_static", routines_program, {{}}, "", {"--static"}, routines},
      // Started from an image that the target's interpreter made: the text
      // read back (SOURCELINE, the line of an error message) and a call.
      {"precompiled", precompiled_program, {{}, {"x"}}, "", {"--precompile"}},
      {"precompiled_static", precompiled_program, {{}}, "", {"--precompile", "--static"}},
      // Data read beside the executable, from memory: the files are gone.
      {"data", data_program, {{}}, "", {}, {}, data},
      {"data_static", data_program, {{}}, "", {"--static"}, {}, data},
  };
}

// Packs the program for this machine (no target) or the target, into dir/name.
std::string pack_for(const std::string &target, const temp_dir &dir, const program_case &c,
                     std::vector<std::string> extra = {}) {
  std::vector<std::string> options = {"--no-key"};
  if (!c.key.empty()) {
    write_file(dir / (c.name + ".key"), c.key + "\n");
    options = {"--key-file", dir / (c.name + ".key")};
  }
  if (!target.empty()) {
    options.insert(options.end(), {"--target", target, "--target-prefix", targets});
  } else if (std::find(c.options.begin(), c.options.end(), "--static") != c.options.end() ||
             std::find(extra.begin(), extra.end(), "--static") != extra.end()) {
    // This machine's standalone interpreter is set up there too.
    options.insert(options.end(), {"--target-prefix", targets});
  }
  options.insert(options.end(), c.options.begin(), c.options.end());
  options.insert(options.end(), extra.begin(), extra.end());
  for (const auto &routine : c.routines) {
    write_file(dir / routine.first, routine.second);
    options.push_back(dir / routine.first);
  }
  for (const auto &file : c.data) {
    write_file(dir / file.first, file.second);
    options.insert(options.end(), {"--data", dir / file.first});
  }
  std::string exe = pack_program(bindlet, dir, c.program, c.name, options);
  for (const auto &file : c.data) unlink((dir / file.first).c_str());
  return exe;
}

TEST_P(Target, ExecutablesBehaveAsTheHostBuildDoes) {
  const arch_facts &a = GetParam();
  temp_dir host_dir, target_dir;
  const std::vector<program_case> cases = program_cases();
  for (const program_case &c : cases) {
    pack_for("", host_dir, c);
    EXPECT_EQ(machine_of(pack_for(a.name, target_dir, c)), a.machine) << c.name;
  }
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  for (const program_case &c : cases) {
    std::string host_exe = host_dir / c.name, target_exe = target_dir / c.name;
    for (const std::vector<std::string> &args : c.runs) {
      process_result want = run_process([&] {
        std::vector<std::string> argv = {host_exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }());
      process_result got = run_under_qemu(a, sysroot_of(a), target_exe, args);
      const std::vector<std::string> folders = {host_dir.path, target_dir.path};
      std::string what = c.name + (args.empty() ? "" : " " + args[0]);
      EXPECT_EQ(in_any_folder(got.out, folders), in_any_folder(want.out, folders)) << what;
      EXPECT_EQ(in_any_folder(got.err, folders), in_any_folder(want.err, folders)) << what;
      EXPECT_EQ(got.status, want.status) << what;
      EXPECT_EQ(got.signal, 0) << what;
      // The packed data itself, not a file on disk (there is none).
      if (!c.data.empty()) {
        EXPECT_EQ(want.out,
                  "one\ntwo\nthree\n14 5 0001FF0D0A\n1 Permission denied\n14 5 0 [] Not a "
                  "directory\n")
            << what;
      }
    }
  }
}

TEST_P(Target, DamagedRecordIsReportedAsOnThisMachine) {
  const arch_facts &a = GetParam();
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  temp_dir dir;
  program_case c = {"damaged", read_file(fixtures + "/args.rexx"), {{}}, ""};
  std::string host_exe = pack_for("", dir, c);
  ASSERT_EQ(rename(host_exe.c_str(), (dir / "host").c_str()), 0);
  std::string target_exe = pack_for(a.name, dir, c);
  // One character of the 6-bit text changed, in both executables alike.
  damage_record_text(bindlet, dir / "damaged.rexx", {dir / "host", target_exe});
  if (HasFatalFailure()) return;
  process_result want = run_process({dir / "host"});
  process_result got = run_under_qemu(a, sysroot_of(a), target_exe, {});
  EXPECT_NE(want.status, 0);
  EXPECT_NE(want.err, "");
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.status, want.status);
}

// --precompile for the target: the image is made by the target's own
// interpreter under qemu-user, and its executable starts from it. With one
// character of the record's text changed, an executable that ran from the
// record would fail; one that takes its image and text from the block runs.
TEST_P(Target, PrecompiledExecutableStartsFromTheTargetsImage) {
  const arch_facts &a = GetParam();
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  temp_dir dir;
  program_case c = {"pre", precompiled_program, {{}}, "", {"--precompile"}};
  std::string host_exe = pack_for("", dir, c);
  process_result want = run_process({host_exe});
  ASSERT_EQ(want.status, 0) << want.err;
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--static"}}) {
    std::string exe = pack_for(a.name, dir, c, extra);
    process_result inspect = run_process({bindlet, "inspect", exe});
    EXPECT_NE(inspect.out.find("\nimage      tokenized, "), std::string::npos) << inspect.out;
    damage_record_text(bindlet, dir / "pre.rexx", {exe});
    if (HasFatalFailure()) return;
    process_result got = run_under_qemu(a, sysroot_of(a), exe, {});
    std::string what = extra.empty() ? "shared" : "static";
    EXPECT_EQ(got.out, want.out) << what;
    EXPECT_EQ(got.err, want.err) << what;
    EXPECT_EQ(got.status, 0) << what;
  }
}

TEST_P(Target, StaticExecutableNeedsNothingOfTheMachine) {
  const arch_facts &a = GetParam();
  temp_dir dir;
  // 40 arguments, and the regutil package.
  program_case c = {"args",
                    "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n"
                    "call SysLoadFuncs\nsay 'regutil' RxFuncQuery('SysMkDir')\n" +
                        read_file(fixtures + "/args.rexx"),
                    {},
                    ""};
  std::string exe = pack_for(a.name, dir, c, {"--static"});
  ASSERT_EQ(rename(exe.c_str(), (dir / "standalone").c_str()), 0);
  std::string shared = pack_for(a.name, dir, c);

  // bindlet inspect tells the target and the link from the files alone.
  const std::pair<std::string, const char *> links[] = {{dir / "standalone", "static"},
                                                        {shared, "shared"}};
  for (const auto &link : links) {
    std::vector<std::string> lines = split_lines(run_process({bindlet, "inspect", link.first}).out);
    ASSERT_GE(lines.size(), 3u) << link.first;
    EXPECT_EQ(lines[1], std::string("target     ") + a.name);
    EXPECT_EQ(lines[2], std::string("link       ") + link.second);
  }

  // No program interpreter, no shared library.
  process_result r = run_process({"readelf", "-d", "-l", dir / "standalone"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Requesting program interpreter"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  if (qemu_missing()) GTEST_SKIP() << skip_reason;

  // Under qemu-user with no sysroot at all, and with an empty one.
  std::vector<std::string> args;
  std::string out = "regutil 0\ncount 40\n";
  for (int i = 1; i <= 40; ++i) {
    args.push_back("x" + std::to_string(i));
    out += std::to_string(i) + " [x" + std::to_string(i) + "]\n";
  }
  std::vector<std::string> argv = {a.qemu, dir / "standalone"};
  argv.insert(argv.end(), args.begin(), args.end());
  r = run_process(argv);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string root = dir / "root";
  ASSERT_EQ(run_process({"mkdir", "-p", root}).status, 0);
  r = run_under_qemu(a, root, dir / "standalone", args);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, 0);
  // The shared form cannot run there: the root really lacks its libraries.
  r = run_under_qemu(a, root, shared, {"one"});
  EXPECT_NE(r.status, 0);
}

// bindlet run --target runs the executable that build makes for the target
// under qemu-user: the same output, messages and status, with its data and
// its arguments, shared and standalone.
TEST_P(Target, RunRunsTheTargetsExecutableUnderQemu) {
  const arch_facts &a = GetParam();
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  temp_dir dir;
  write_file(dir / "data.txt", "from the data\n");
  write_file(dir / "p.rexx",
             "parse source . . me\n"
             "say substr(me, lastpos('/', me) + 1) arg() '['arg(1)']' '['arg(2)']'\n"
             "say linein(left(me, lastpos('/', me)) || 'data.txt')\n"
             "exit 7\n");
  const std::vector<std::string> args = {"-v", "two words"};
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> options = {"--target", a.name,   "--target-prefix",
                                        targets,    "--data", dir / "data.txt"};
    if (link[0] != '\0') options.push_back(link);
    std::vector<std::string> build = {bindlet,    "build", dir / "p.rexx",
                                      "--no-key", "-o",    dir / "p"};
    build.insert(build.end(), options.begin(), options.end());
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    process_result want = run_under_qemu(a, sysroot_of(a), dir / "p", args);
    std::vector<std::string> run = {bindlet, "run", dir / "p.rexx"};
    run.insert(run.end(), options.begin(), options.end());
    run.push_back("--");
    run.insert(run.end(), args.begin(), args.end());
    process_options o;
    o.cwd = "/";
    process_result got = run_process(run, o);
    // The executable's name is its own, run's the program's file.
    EXPECT_EQ(want.out, "p 2 [-v] [two words]\nfrom the data\n") << link;
    EXPECT_EQ(got.out, "p.rexx 2 [-v] [two words]\nfrom the data\n") << link;
    EXPECT_EQ(got.err, want.err) << link;
    EXPECT_EQ(got.status, 7) << link;
    EXPECT_EQ(want.status, 7) << link;
  }
}

// The regutil package in a standalone executable of the target gives what
// it gives in this machine's, folder names aside.
TEST_P(Target, RegutilGivesWhatItGivesOnThisMachine) {
  const arch_facts &a = GetParam();
  temp_dir dir;
  // Its calls of the package's functions are warned of: bindlet does not
  // know the package's names.
  for (const std::string target : {"", a.name.c_str()}) {
    std::vector<std::string> argv = {bindlet,
                                     "build",
                                     fixtures + "/regutil.rexx",
                                     "-o",
                                     dir / (target.empty() ? "host" : "target"),
                                     "--no-key",
                                     "--static",
                                     "--call-type",
                                     "subroutine",
                                     "--target-prefix",
                                     targets};
    if (!target.empty()) argv.insert(argv.end(), {"--target", target});
    process_result r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("loads"), std::string::npos) << r.err;
  }
  const std::string host = dir / "host", exe = dir / "target";
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  ASSERT_EQ(run_process({"mkdir", dir / "on-host", dir / "on-target"}).status, 0);
  process_result want = run_process({host, dir / "on-host"});
  process_result got = run_process({a.qemu, exe, dir / "on-target"});
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(want.out.compare(0, 12, "query 0 0 1\n"), 0) << want.out;
}

// The kit of --ship gives the same executable again in another folder.
TEST_P(Target, ShipKitRelinksTheSameExecutable) {
  const arch_facts &a = GetParam();
  temp_dir dir;
  std::vector<std::string> options = ship_fixture_options();
  options.insert(options.end(),
                 {"--no-key", "--static", "--target", a.name, "--target-prefix", targets});
  shipped s = ship_and_relink(dir, fixtures + "/ship/prog.rexx", "prog", options);
  EXPECT_TRUE(read_file(s.relinked) == read_file(s.exe));
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  process_result r = run_process({a.qemu, s.relinked});
  EXPECT_EQ(r.out, "twice 42\ndata alpha\nregutil 0\n");
  EXPECT_EQ(r.status, 3) << r.err;
}

// A source tarball of the interpreter whose hash is not the one bindlet
// knows is refused before it is unpacked, and the set-up leaves nothing of
// the interpreter behind. apt-get is a stand-in that lists the file as the
// index would; the sysroot and the launcher are those of the tests' set-up.
TEST_P(Target, InterpreterSourceWithAnotherHashIsRefusedAndLeavesNothing) {
  const arch_facts &a = GetParam();
  temp_dir dir;
  ASSERT_EQ(run_process({"chmod", "755", dir.path}).status, 0);
  ASSERT_EQ(run_process({"mkdir", "-p", dir / "bin", dir / "tmp", dir / ("t/" + a.name)}).status,
            0);
  ASSERT_EQ(run_process({"chmod", "1777", dir / "tmp"}).status, 0);
  for (const char *part : {"sysroot", "lib"}) {
    ASSERT_EQ(run_process({"cp", "-a", targets + "/" + a.name + "/" + part, dir / ("t/" + a.name)})
                  .status,
              0);
  }
  const std::string name = "regina-rexx_3.9.5+dfsg1.orig.tar.xz";
  write_file(dir / "bad.tar.xz", "not Regina's source\n");
  write_file(dir / "bin/apt-get",
             "#!/bin/sh\nfor word; do\n  if [ \"$word\" = --print-uris ]; then\n"
             "    echo \"'file://" +
                 dir / "bad.tar.xz" + "' " + name + " 20 SHA256:" + std::string(64, '1') +
                 "\"; exit 0\n  fi\ndone\nexit 0\n");
  ASSERT_EQ(run_process({"chmod", "755", dir / "bin/apt-get"}).status, 0);
  process_options o;
  o.env = {"PATH=" + dir / "bin" + ":/usr/bin:/bin", "TMPDIR=" + dir / "tmp"};
  process_result r = run_process({bindlet, "target", "add", a.name, "--prefix", dir / "t"}, o);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  // The launcher, built for the folder it was in, is built again.
  EXPECT_EQ(without_durations(r.err),
            "bindlet: " + a.name +
                ": building the launcher library: N s\n"
                "bindlet: " +
                a.name +
                ": downloading the source of Regina 3.9.5 from Debian: N s\n"
                "bindlet: error: cannot set up the target '" +
                a.name +
                "': cannot download the interpreter's source: the signed index of trixie "
                "gives " +
                name + " another hash than bindlet's (" + std::string(64, '1') +
                ", not fa4b269aca72e959b2c991bbbccd516c76d7d2ed1db147707721d1808a045264)\n");
  EXPECT_EQ(run_process({"ls", "-A", dir / "tmp"}).out, "");
  EXPECT_EQ(run_process({"ls", "-A", dir / ("t/" + a.name)}).out, ".lock\nlib\nsysroot\n");
  EXPECT_EQ(run_process({bindlet, "target", "list", "--prefix", dir / "t"}).out, "");
}

TEST_P(Target, InstalledBindletBuildsTheLauncherFromItsInstalledSources) {
  const arch_facts &a = GetParam();
  temp_dir dir;
  const std::string prefix = dir / "usr";
  process_result r = run_process({CMAKE_COMMAND, "--install", build_dir, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The sources installed, and those of the source tree (every .cc file but
  // the tests and the tests' record), are the launcher library's, which the
  // build tree's bindlet compiles.
  std::string sources = LAUNCHER_SOURCES;
  std::replace(sources.begin(), sources.end(), ',', '\n');
  r = run_process(
      {"sh", "-c", "cd \"$1\" && ls *.cc | sort", "sh", prefix + "/share/bindlet/launcher"});
  EXPECT_EQ(r.out, run_process({"sh", "-c", "sort", "sh"},
                               [&] {
                                 process_options o;
                                 o.input = sources + "\n";
                                 return o;
                               }())
                       .out);
  std::string tree =
      run_process({"sh", "-c", "cd \"$1\" && ls *.cc | grep -v -e '_test\\.cc$' -e '^test_'", "sh",
                   source_dir + "/launcher"})
          .out;
  EXPECT_EQ(tree, r.out);
  // A copy of the sysroot, so that the set-up has only the launcher to build,
  // with the source and build trees out of sight; in a folder whose name
  // CMake and a shell would read otherwise (CMake takes any backslash in a
  // path for a slash).
  const std::string mine = dir / "my \"$HOME\" ${x} targets";
  ASSERT_EQ(run_process({"mkdir", "-p", mine + "/" + a.name}).status, 0);
  ASSERT_EQ(run_process({"cp", "-a", sysroot_of(a), targets + "/" + a.name + "/interpreter",
                         mine + "/" + a.name + "/"})
                .status,
            0);
  hidden_paths hide;
  hide.folders = {source_dir, build_dir};
  std::string why;
  if (!run_hidden(hide, {"true"}, process_options(), &r, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(run_hidden(hide, {prefix + "/bin/bindlet", "target", "add", a.name, "--prefix", mine},
                         process_options(), &r, &why));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_durations(r.err),
            "bindlet: " + a.name + ": building the launcher library: N s\n");
  EXPECT_EQ(r.out, a.name + " " + mine + "/" + a.name + "/sysroot\n");
  write_file(dir / "p.rexx", read_file(fixtures + "/args.rexx"));
  ASSERT_TRUE(run_hidden(hide,
                         {prefix + "/bin/bindlet", "build", dir / "p.rexx", "-o", dir / "p",
                          "--no-key", "--target", a.name, "--target-prefix", mine},
                         process_options(), &r, &why));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_of(dir / "p"), a.machine);
  // Its toolchain file names that folder as it is.
  write_file(dir / "show.cmake",
             "include(${TC})\nmessage(\"${CMAKE_SYSROOT}|${BINDLET_TARGET_DIR}\")\n");
  r = run_process({CMAKE_COMMAND, "-DTC=" + mine + "/" + a.name + "/toolchain.cmake", "-P",
                   dir / "show.cmake"});
  EXPECT_EQ(r.err, mine + "/" + a.name + "/sysroot|" + mine + "/" + a.name + "\n");

  // Another bindlet's launcher sources (as after an upgrade) do not build
  // with the launcher that this one made, until the set-up rebuilds it.
  const std::string source = prefix + "/share/bindlet/launcher/bindlet.cc";
  write_file(source, read_file(source) + "// a later version\n");
  const std::vector<std::string> build = {prefix + "/bin/bindlet",
                                          "build",
                                          dir / "p.rexx",
                                          "-o",
                                          dir / "q",
                                          "--no-key",
                                          "--target",
                                          a.name,
                                          "--target-prefix",
                                          mine};
  r = run_process(build);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "bindlet: error: cannot build '" + dir / "q" + "': the launcher of the target " +
                       a.name +
                       " was built by another version of bindlet: run 'bindlet target add " +
                       a.name + " --prefix " + mine + "' to rebuild it\n");
  EXPECT_FALSE(file_exists(dir / "q"));
  r = run_process({prefix + "/bin/bindlet", "target", "add", a.name, "--prefix", mine});
  EXPECT_EQ(without_durations(r.err),
            "bindlet: " + a.name + ": building the launcher library: N s\n");
  r = run_process(build);
  EXPECT_EQ(r.status, 0) << r.err;
  if (qemu_missing()) GTEST_SKIP() << skip_reason;
  r = run_under_qemu(a, sysroot_of(a), dir / "p", {"x y"});
  EXPECT_EQ(r.out, "count 1\n1 [x y]\n");
  EXPECT_EQ(r.status, 0);
}

TEST(TargetCommand, BuildForATargetNotSetUpNamesTheCommandThatSetsItUp) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'hi'\n");
  struct {
    std::vector<std::string> args, env;
    std::string err;
  } cases[] = {
      {{"--target", "s390x", "--target-prefix", dir / "none"},
       {},
       "bindlet: error: cannot build '" + dir / "p" + "': the target s390x is not set up in '" +
           dir / "none" + "': run 'bindlet target add s390x --prefix " + dir / "none" + "'\n"},
      {{"--target", "arm64", "--static"},
       {},
       "bindlet: error: cannot build '" + dir / "p" + "': the target arm64 is not set up in '" +
           dir / "data/bindlet/targets" + "': run 'bindlet target add arm64'\n"},
      {{"--target", "arm64"},
       {"BINDLET_TARGET_PREFIX=" + dir / "env"},
       "bindlet: error: cannot build '" + dir / "p" + "': the target arm64 is not set up in '" +
           dir / "env" + "': run 'bindlet target add arm64'\n"},
      // With --precompile the image needs the target before the build does.
      {{"--target", "s390x", "--precompile", "--target-prefix", dir / "none"},
       {},
       "bindlet: error: cannot build '" + dir / "p" + "': the target s390x is not set up in '" +
           dir / "none" + "': run 'bindlet target add s390x --prefix " + dir / "none" + "'\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    process_options o;
    // The default folder, which this test makes empty.
    o.env = {"XDG_DATA_HOME=" + dir / "data"};
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    process_result r = run_process(argv, o);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir / "p"));
  }
}

// --precompile for a target runs the target's interpreter under qemu-user:
// without it, bindlet names the package.
TEST(TargetCommand, PrecompileWithoutQemuNamesItsPackage) {
  if (!file_exists(targets + "/arm64/lib/libbindlet_launcher.a")) {
    GTEST_SKIP() << "arm64 is not set up in " << targets;
  }
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'hi'\n");
  process_options o;
  o.env = {"PATH=" + dir.path};
  process_result r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key",
                                  "--precompile", "--target", "arm64", "--target-prefix", targets},
                                 o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "bindlet: error: cannot build '" + dir / "p" +
                       "': --precompile has the interpreter of arm64 make the image under "
                       "qemu-user, and 'qemu-aarch64-static' is not installed: install the "
                       "package qemu-user-static\n");
  EXPECT_FALSE(file_exists(dir / "p"));
}

// build --target A,B writes one executable per target, named OUTPUT-ARCH,
// each the one that --target ARCH alone makes.
TEST(TargetCommand, SeveralTargetsMakeOneExecutableEach) {
  if (!file_exists(targets + "/arm64/lib/libbindlet_launcher.a")) {
    GTEST_SKIP() << "arm64 is not set up in " << targets;
  }
  temp_dir dir;
  write_file(dir / "tool.rexx", "say 'built for' arg(1)\n");
  ASSERT_EQ(run_process({"mkdir", dir / "dist"}).status, 0);
  const std::string host = BINDLET_HOST_ARCH;
  process_result r = run_process({bindlet, "build", dir / "tool.rexx", "--no-key", "--target",
                                  "arm64," + host, "-o", dir / "dist", "--target-prefix", targets});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_process({"ls", dir / "dist"}).out, "tool-" + host + "\ntool-arm64\n");
  for (const std::string &arch : {std::string("arm64"), host}) {
    std::string alone = dir / ("alone-" + arch);
    ASSERT_EQ(run_process({bindlet, "build", dir / "tool.rexx", "--no-key", "--target", arch, "-o",
                           alone, "--target-prefix", targets})
                  .status,
              0);
    EXPECT_EQ(read_file(dir / ("dist/tool-" + arch)), read_file(alone)) << arch;
  }
  EXPECT_EQ(run_process({dir / ("dist/tool-" + host), "here"}).out, "built for here\n");
  // With -o a path, the architecture follows its name; uname -m's names are taken too.
  r = run_process({bindlet, "build", dir / "tool.rexx", "--no-key", "--target", "aarch64," + host,
                   "-o", dir / "t", "--target-prefix", targets});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "bindlet: note: 'aarch64' (as uname -m names it) is Debian's arm64\n");
  EXPECT_TRUE(file_exists(dir / "t-arm64"));
  EXPECT_TRUE(file_exists(dir / ("t-" + host)));
  struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"build", dir / "tool.rexx", "--no-key", "--target", "arm64,arm64"},
       "bindlet: error: --target names arm64 twice (bindlet build --help)\n"},
      {{"record", dir / "tool.rexx", "--no-key", "-o", "-", "--target", "arm64,s390x"},
       "bindlet: error: a record is written for one --target at a time: give one architecture "
       "(bindlet record --help)\n"},
      {{"build", "-", "--no-key", "--target", "arm64,s390x"},
       "bindlet: error: several targets read the program and the key once each: give them as "
       "files, not standard input (bindlet build --help)\n"},
  };
  for (const auto &c : refused) {
    std::vector<std::string> argv = {bindlet};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = run_process(argv);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(TargetCommand, UsageErrors) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'hi'\n");
  const std::string known =
      "amd64, arm64, armel, armhf, i386, mips64el, mipsel, ppc64el, s390x, windows-x64";
  struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"build", dir / "p.rexx", "--no-key", "--target", "sparc"},
       "bindlet: error: unknown architecture 'sparc': --target takes one of " + known},
      {{"build", dir / "p.rexx", "--no-key", "--target"},
       "bindlet: error: option '--target' needs a value"},
      {{"build", dir / "p.rexx", "--no-key", "--target-prefix", dir.path},
       "bindlet: error: --target-prefix goes with --target ARCH or --static"},
      // An empty value, as an unset variable gives, is no host build nor the default folder.
      {{"build", dir / "p.rexx", "--no-key", "--target="},
       "bindlet: error: option '--target' has an empty value"},
      {{"record", dir / "p.rexx", "-o", "-", "--no-key", "--target", ""},
       "bindlet: error: option '--target' has an empty value"},
      {{"build", dir / "p.rexx", "--no-key", "--target", "arm64", "--target-prefix="},
       "bindlet: error: option '--target-prefix' has an empty value"},
      {{"target", "list", "--prefix", ""}, "bindlet: error: option '--prefix' has an empty value"},
      {{"target", "add", "arm64", "--prefix="},
       "bindlet: error: option '--prefix' has an empty value"},
      // Not the network in place of a folder of downloads.
      {{"target", "add", "arm64", "--from="}, "bindlet: error: option '--from' has an empty value"},
      {{"target", "add", "x86"},
       "bindlet: error: unknown architecture 'x86'; did you mean 'amd64'? bindlet knows " + known},
      {{"target", "add"}, "bindlet: error: no architecture given"},
      {{"target", "add", "arm64", "s390x"}, "bindlet: error: unexpected operand 's390x'"},
      {{"target", "list", "arm64"}, "bindlet: error: unexpected operand 'arm64'"},
      {{"target"}, "bindlet: error: give the command of target: add, fetch, list or remove"},
      {{"target", "fetch", "arm64"}, "bindlet: error: no folder given (-o DIR)"},
      {{"target", "fetch", "-o", dir.path}, "bindlet: error: no architecture given"},
      {{"target", "fetch", "sparc", "-o", dir.path},
       "bindlet: error: unknown architecture 'sparc': bindlet knows " + known},
      {{"target", "fetch", "arm64", "--prefix", dir.path},
       "bindlet: error: unknown option '--prefix'"},
      {{"target", "remove", "arm64", "--all"},
       "bindlet: error: give an architecture or --all, not both"},
      {{"target", "remove"}, "bindlet: error: no architecture given"},
      {{"target", "remove", "x86"},
       "bindlet: error: unknown architecture 'x86'; did you mean 'amd64'? bindlet knows " + known},
      {{"target", "remove", "arm64", "s390x"}, "bindlet: error: unexpected operand 's390x'"},
      {{"target", "rm", "arm64"}, "bindlet: error: unknown command 'target rm'"},
      {{"target", "lsit"},
       "bindlet: error: unknown command 'target lsit'; did you mean 'target list'?"},
      {{"target", "list", "--static"}, "bindlet: error: unknown option '--static'"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {bindlet};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    process_result r = run_process(argv);
    EXPECT_EQ(r.status, 2) << c.first_line;
    // One line, which ends naming the help of the command.
    std::string command = c.args[0];
    if (command == "target" && c.args.size() > 1 &&
        (c.args[1] == "add" || c.args[1] == "fetch" || c.args[1] == "list" ||
         c.args[1] == "remove")) {
      command += " " + c.args[1];
    }
    EXPECT_EQ(r.err, c.first_line + " (bindlet " + command + " --help)\n");
    EXPECT_EQ(r.out, "");
  }
  for (const char *cmd : {"add", "list", "remove"}) {
    process_result r = run_process({bindlet, "target", cmd, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, run_process({bindlet, "help", "target", cmd}).out);
    EXPECT_EQ(r.out.compare(0, 22 + strlen(cmd), std::string("usage: bindlet target ") + cmd), 0)
        << r.out;
  }
}

TEST(TargetCommand, RecordTakesATargetAndWritesTheSameRecord) {
  temp_dir dir;
  write_file(dir / "p.rexx", read_file(fixtures + "/args.rexx"));
  process_result plain = run_process({bindlet, "record", dir / "p.rexx", "-o", "-", "--no-key"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char *arch : {"arm64", "s390x", "amd64", "mipsel"}) {
    process_result r =
        run_process({bindlet, "record", dir / "p.rexx", "-o", "-", "--no-key", "--target", arch});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, plain.out) << arch;
  }
}

TEST(TargetCommand, ListShowsOnlyCompletedSetUps) {
  temp_dir dir;
  process_result r = run_process({bindlet, "target", "list", "--prefix", dir / "none"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // A folder that a set-up began but did not finish is no target.
  ASSERT_EQ(run_process({"mkdir", "-p", dir / "p/arm64/sysroot", dir / "p/s390x/lib"}).status, 0);
  r = run_process({bindlet, "target", "list", "--prefix", dir / "p"});
  EXPECT_EQ(r.out, "");
}

// Makes a target look set up under prefix, as list and build see it, with
// a folder that its owner may not write, which removal must empty too.
void fake_set_up(const std::string &prefix, const std::string &arch) {
  const std::string dir = prefix + "/" + arch;
  ASSERT_EQ(run_process({"mkdir", "-p", dir + "/sysroot/usr/lib", dir + "/lib"}).status, 0);
  write_file(dir + "/sysroot/.bindlet-packages", "packages\n");
  write_file(dir + "/sysroot/usr/lib/libc.so", "");
  write_file(dir + "/lib/.bindlet-launcher", "launcher\n");
  write_file(dir + "/lib/libbindlet_launcher.a", "");
  write_file(dir + "/toolchain.cmake", "");
  ASSERT_EQ(run_process({"chmod", "555", dir + "/sysroot/usr/lib"}).status, 0);
}

TEST(TargetCommand, RemoveTakesOneSetUpWholeAndNothingElse) {
  temp_dir dir;
  const std::string prefix = dir / "targets";
  ASSERT_NO_FATAL_FAILURE(fake_set_up(prefix, "arm64"));
  ASSERT_NO_FATAL_FAILURE(fake_set_up(prefix, "s390x"));
  // A link in the target's folder: removed, what it leads to kept.
  write_file(dir / "outside", "kept\n");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (prefix + "/arm64/sysroot/link").c_str()), 0);
  process_result r = run_process({bindlet, "target", "list", "--prefix", prefix});
  ASSERT_EQ(r.out, "arm64 " + prefix + "/arm64/sysroot\ns390x " + prefix + "/s390x/sysroot\n");

  r = run_process({bindlet, "target", "remove", "arm64", "--prefix", prefix});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(run_process({"ls", "-A", prefix}).out, "s390x\n");
  EXPECT_EQ(read_file(dir / "outside"), "kept\n");
  r = run_process({bindlet, "target", "list", "--prefix", prefix});
  EXPECT_EQ(r.out, "s390x " + prefix + "/s390x/sysroot\n");

  // What is not there is named with the folder looked in.
  r = run_process({bindlet, "target", "remove", "arm64", "--prefix", prefix});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "bindlet: error: cannot remove the target 'arm64': it is not set up in '" +
                       prefix + "'\n");
  // The folder from the variable; a set-up begun and not finished goes too.
  ASSERT_EQ(run_process({"mkdir", "-p", prefix + "/armhf/sysroot.new-abc123"}).status, 0);
  process_options o;
  o.env = {"BINDLET_TARGET_PREFIX=" + prefix};
  for (const char *arch : {"s390x", "armhf"}) {
    r = run_process({bindlet, "target", "remove", arch}, o);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(run_process({"ls", "-A", prefix}).out, "");
}

// target remove --all takes every architecture's folder, set up completely or
// not, and the folder of the targets once empty; what else it holds stays.
TEST(TargetCommand, RemoveAllTakesEverySetUp) {
  temp_dir dir;
  const std::string prefix = dir / "targets";
  ASSERT_EQ(run_process({"mkdir", "-p", prefix + "/arm64/sysroot/usr", prefix + "/s390x/lib",
                         prefix + "/windows-x64"})
                .status,
            0);
  write_file(prefix + "/arm64/sysroot/usr/file", "x\n");
  ASSERT_EQ(run_process({"chmod", "0", prefix + "/s390x/lib"}).status, 0);
  process_result r = run_process({bindlet, "target", "remove", "--all", "--prefix", prefix});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(prefix));
  // A folder of the user's own beside the set-ups is kept, and so the folder.
  ASSERT_EQ(run_process({"mkdir", "-p", prefix + "/armhf", prefix + "/notes"}).status, 0);
  r = run_process({bindlet, "target", "remove", "--all", "--prefix", prefix});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_process({"ls", "-A", prefix}).out, "notes\n");
  // Nothing set up is nothing to do.
  r = run_process({bindlet, "target", "remove", "--all", "--prefix", dir / "none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// This machine's architecture is set up as any other, for its standalone
// interpreter; its shared build needs no set-up.
TEST(TargetCommand, ThisMachinesArchitectureIsSetUpForStandaloneBuilds) {
  if (machine_of(bindlet) != "Advanced Micro Devices X86-64")
    GTEST_SKIP() << "not an amd64 machine";
  temp_dir dir;
  // Set up by the suite's fixture: again, it changes nothing.
  process_result r = run_process({bindlet, "target", "add", "amd64", "--prefix", targets});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "amd64 " + targets + "/amd64/sysroot\n");
  write_file(dir / "p.rexx", read_file(fixtures + "/args.rexx"));
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--target",
                   "amd64", "--target-prefix", dir / "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(dir / "t"));
  r = run_process({dir / "p", "a b"});
  EXPECT_EQ(r.out, "count 1\n1 [a b]\n");
  // --target amd64 --static is --static.
  for (const char *name : {"s1", "s2"}) {
    std::vector<std::string> argv = {bindlet,    "build",    dir / "p.rexx",    "-o",   dir / name,
                                     "--no-key", "--static", "--target-prefix", targets};
    if (std::string(name) == "s2") argv.insert(argv.end(), {"--target", "amd64"});
    r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_file(dir / "s1"), read_file(dir / "s2"));
  EXPECT_EQ(run_process({"readelf", "-l", dir / "s1"}).out.find("interpreter"), std::string::npos);
}

TEST(TargetCommand, MissingCrossCompilerNamesItsPackageToAUserWhoCannotInstallIt) {
  // A user who is not root, with a PATH on which no cross compiler is.
  temp_dir dir;
  std::vector<std::string> argv = {bindlet, "target", "add", "mipsel", "--prefix", dir / "t"};
  std::string unreachable =
      as_user_who_cannot_install(bindlet, BINDLET_SOURCE_DIR "/launcher/record.h", dir, &argv);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  process_options o;
  o.env = {"PATH=" + dir / "bin"};
  process_result r = run_process(argv, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "bindlet: error: cannot set up the target 'mipsel': the cross compiler "
            "'mipsel-linux-gnu-g++' is missing: install the package g++-mipsel-linux-gnu (as "
            "root: apt-get install g++-mipsel-linux-gnu)\n");
  EXPECT_FALSE(file_exists(dir / "t"));
}

TEST(TargetCommand, RootInstallsTheCrossCompilerAndAFailedDownloadLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "only root installs packages";
  // apt-get here is a stand-in that "installs" the compiler, records how it
  // was called and cannot reach any mirror.
  temp_dir dir;
  ASSERT_EQ(run_process({"mkdir", dir / "bin", dir / "tmp"}).status, 0);
  write_file(dir / "bin/apt-get",
             "#!/bin/sh\n"
             "echo \"$*\" >> " +
                 dir / "calls" +
                 "\n"
                 "for word; do\n"
                 "  if [ \"$word\" = install ]; then\n"
                 "    printf '#!/bin/sh\\n' > " +
                 dir / "bin/mipsel-linux-gnu-g++" +
                 "\n"
                 "    /bin/chmod 755 " +
                 dir / "bin/mipsel-linux-gnu-g++" +
                 "; exit 0\n"
                 "  fi\n"
                 "done\n"
                 "echo 'E: no mirror here' >&2; exit 100\n");
  ASSERT_EQ(run_process({"chmod", "755", dir / "bin/apt-get"}).status, 0);
  process_options o;
  // Its folder alone on PATH: no cross compiler of this machine is found.
  o.env = {"PATH=" + dir / "bin", "TMPDIR=" + dir / "tmp"};
  process_result r = run_process({bindlet, "target", "add", "mipsel", "--prefix", dir / "t"}, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  // apt's own line only as the reason of the one error.
  EXPECT_EQ(without_durations(r.err),
            "bindlet: mipsel: installing the cross compiler (g++-mipsel-linux-gnu): N s\n"
            "bindlet: mipsel: downloading the packages for the sysroot from Debian: N s\n"
            "bindlet: error: cannot set up the target 'mipsel': cannot download the packages of "
            "mipsel: the package tool 'apt-get' failed with exit status 100: no mirror here (-v "
            "shows its lines)\n");
  std::vector<std::string> calls = split_lines(read_file(dir / "calls"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "-qq -o DPkg::Lock::Timeout=300 install -y g++-mipsel-linux-gnu");
  // The update has a package state of its own, for mipsel alone, and keeps
  // every check of the packages' signatures.
  for (const char *option :
       {"-o Dir::State::Status=/dev/null", "-o APT::Architecture=mipsel",
        "-o APT::Architectures::=mipsel", "-o APT::Get::AllowUnauthenticated=false",
        "-o Acquire::AllowInsecureRepositories=false", " update"}) {
    EXPECT_NE(calls[1].find(option), std::string::npos) << option << " in " << calls[1];
  }
  EXPECT_EQ(calls[1].find("--allow-unauthenticated"), std::string::npos);
  // Nothing is left: no sysroot, no download folder.
  EXPECT_EQ(run_process({"ls", "-A", dir / "tmp"}).out, "");
  EXPECT_EQ(run_process({"ls", "-A", dir / "t/mipsel"}).out, ".lock\n");
  r = run_process({bindlet, "target", "list", "--prefix", dir / "t"});
  EXPECT_EQ(r.out, "");

  // A set-up that was killed while it downloaded leaves its download folder,
  // which the next set-up of that folder removes: only those of its own.
  const std::string lists = "Dir::State::Lists=" + dir / "tmp/";
  size_t at = calls[1].find(lists);
  ASSERT_NE(at, std::string::npos) << calls[1];
  std::string name =
      calls[1].substr(at + lists.size(), calls[1].find('/', at + lists.size()) - at - lists.size());
  std::string stem = name.substr(0, name.size() - 6);
  ASSERT_EQ(stem.rfind("bindlet-download-", 0), 0u) << name;
  for (const std::string &left :
       std::vector<std::string>{stem + "Killed", stem + "Theirs", stem + "longer7", "other"}) {
    ASSERT_EQ(run_process({"mkdir", "-p", dir / ("tmp/" + left + "/lists")}).status, 0);
  }
  ASSERT_EQ(run_process({"chown", "-R", "nobody", dir / ("tmp/" + stem + "Theirs")}).status, 0);
  r = run_process({bindlet, "target", "add", "mipsel", "--prefix", dir / "t"}, o);
  EXPECT_EQ(r.status, 4);
  std::vector<std::string> left = split_lines(run_process({"ls", "-A", dir / "tmp"}).out);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{stem + "Theirs", stem + "longer7", "other"}));
}

INSTANTIATE_TEST_SUITE_P(Arch, Target, testing::ValuesIn(archs_under_test()),
                         [](const testing::TestParamInfo<arch_facts> &i) { return i.param.name; });

// The consumer project for each architecture under test: every form of
// executable, run under qemu-user; its file's machine is the target's.
std::vector<consumer_target> consumer_targets() {
  std::vector<consumer_target> list;
  for (const arch_facts &a : archs_under_test()) {
    consumer_target t;
    t.name = t.test_name = a.name;
    t.executables = {
        {"greet", "PROGRAM greet.rexx NO_KEY"},
        {"greet_static", "PROGRAM greet.rexx NO_KEY STATIC"},
        {"greet_pre", "PROGRAM greet.rexx NO_KEY PRECOMPILE", true},
        {"greet_pre_static", "PROGRAM greet.rexx NO_KEY STATIC PRECOMPILE", true},
        {"greet_shipped", "PROGRAM greet.rexx NO_KEY STATIC SHIP greet_shipped-ship", false, true},
    };
    t.own_toolchain =
        "set(CMAKE_SYSTEM_NAME Linux)\n"
        "set(CMAKE_SYSTEM_PROCESSOR " +
        a.processor +
        ")\n"
        "set(CMAKE_CXX_COMPILER " +
        a.triplet + "-g++)\n";
    t.set_up = [a] { set_up(a); };
    t.why_cannot_run = [a] { return why_qemu_cannot_run(a); };
    t.run = [a](const std::string &exe, const std::vector<std::string> &args) {
      return run_under_qemu(a, sysroot_of(a), exe, args);
    };
    t.as_on_host = [](const std::string &out, const std::string &, const std::string &) {
      return out;
    };
    t.file_fact = machine_of;
    t.fact = a.machine;
    list.push_back(t);
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(Arch, ConsumerProject, testing::ValuesIn(consumer_targets()),
                         [](const testing::TestParamInfo<consumer_target> &i) {
                           return i.param.test_name;
                         });

// The lines of text, each less its last ": " and what follows: what a
// stage's line says before its figures.
std::vector<std::string> stage_heads(const std::string &text) {
  std::vector<std::string> heads;
  for (const std::string &line : split_lines(text))
    heads.push_back(line.substr(0, line.rfind(": ")));
  return heads;
}

// The offline route: a folder made by target fetch sets this machine's
// architecture up in a network namespace without links, where apt reaches
// nothing, with the signatures and hashes of the archive checked; there, a
// set-up without the folder says so in one message that names the route.
TEST(TargetOffline, AFetchedFolderSetsUpWithoutTheNetwork) {
  if (run_process({"unshare", "-n", "true"}).status != 0)
    GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const std::string arch = BINDLET_HOST_ARCH;
  temp_dir dir;
  ASSERT_EQ(run_process({"chmod", "755", dir.path}).status, 0);
  process_result r = run_process({bindlet, "target", "fetch", arch, "-o", dir / "f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(stage_heads(r.err),
            (std::vector<std::string>{
                "bindlet: " + arch + ": downloading the packages for the sysroot from Debian",
                "bindlet: " + arch + ": downloading the source of Regina 3.9.5 from Debian"}));
  EXPECT_TRUE(file_exists(dir / ("f/" + arch + ".fetched")));

  const std::vector<std::string> offline = {"unshare", "-n", bindlet, "target", "add", arch};
  std::vector<std::string> add = offline;
  add.insert(add.end(), {"--from", dir / "f", "--prefix", dir / "t"});
  r = run_process(add);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, arch + " " + dir / ("t/" + arch + "/sysroot") + "\n");
  const std::string from = "from '" + dir / "f" + "'";
  EXPECT_EQ(stage_heads(r.err),
            (std::vector<std::string>{
                "bindlet: " + arch + ": taking the packages for the sysroot " + from,
                "bindlet: " + arch + ": unpacking the sysroot",
                "bindlet: " + arch + ": building the launcher library",
                "bindlet: " + arch + ": taking the source of Regina 3.9.5 " + from,
                "bindlet: " + arch + ": building Regina 3.9.5, profiled"}));
  write_file(dir / "p.rexx", "say 'set up offline'\n");
  r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static",
                   "--target-prefix", dir / "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_process({dir / "p"}).out, "set up offline\n");

  // Without the folder: one message, which names the offline route.
  r = run_process({"unshare", "-n", bindlet, "target", "add", arch, "--prefix", dir / "u"});
  EXPECT_EQ(r.status, 4);
  std::vector<std::string> lines = split_lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  const std::string cannot = "bindlet: error: cannot set up the target '" + arch +
                             "': cannot download the packages of " + arch +
                             ": cannot reach Debian's archive (";
  EXPECT_EQ(lines[1].substr(0, cannot.size()), cannot) << r.err;
  const std::string route = "): set the target up offline: 'bindlet target fetch " + arch +
                            " -o DIR' on a machine with the network, then 'bindlet target add " +
                            arch + " --from DIR' here";
  ASSERT_GT(lines[1].size(), route.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - route.size()), route);
  EXPECT_EQ(run_process({bindlet, "target", "list", "--prefix", dir / "u"}).out, "");

  // A package changed in the folder is refused by its hash in the signed
  // index, and so is an index whose signature no longer holds.
  struct {
    std::string what, file, said;
  } damages[] = {
      {"a package", "libc6_", "Hash Sum mismatch"},
      {"an InRelease file", "InRelease", "signature"},
  };
  for (const auto &d : damages) {
    temp_dir copy;
    ASSERT_EQ(run_process({"cp", "-a", dir / "f", copy / "f"}).status, 0);
    std::string file = run_process({"sh", "-c", "find \"$0\" -name \"$1*\" | sort | head -n 1",
                                    copy / "f", d.file})
                           .out;
    ASSERT_FALSE(file.empty()) << d.what;
    file.pop_back();
    std::string data = read_file(file);
    size_t middle = d.file == "InRelease" ? data.find("SHA256:") + 20 : data.size() / 2;
    data[middle] = static_cast<char>(data[middle] ^ 1);
    write_file(file, data);
    add = offline;
    add.insert(add.end(), {"--from", copy / "f", "--prefix", copy / "t"});
    r = run_process(add);
    EXPECT_EQ(r.status, 4) << d.what;
    EXPECT_NE(r.err.find(d.said), std::string::npos) << d.what << ": " << r.err;
    EXPECT_EQ(run_process({bindlet, "target", "list", "--prefix", copy / "t"}).out, "") << d.what;
  }

  // A folder without that architecture's downloads is told as such.
  const std::string other = arch == "s390x" ? "arm64" : "s390x";
  r = run_process({bindlet, "target", "add", other, "--from", dir / "f", "--prefix", dir / "o"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "bindlet: error: cannot set up the target '" + other + "': '" + dir / "f" +
                       "' holds no download of " + other + ": make it with 'bindlet target fetch " +
                       other + " -o DIR' on a machine with the network\n");
}

}  // namespace
