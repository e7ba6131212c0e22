// Hostile inputs, end to end: packed executables given extreme arguments,
// closed or full standard streams and odd keys; bindlet given outputs it must
// not touch, names that could break the generated source, and signals during
// the compile. Every case checks the exact output and exit status.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

extern char **environ;

namespace {

const std::string bindlet = BINDLET_COMMAND;
const std::string fixtures = FIXTURES_DIR;

const std::string banner_first = "--------------- Original program follows ---------------\n";
const std::string banner_last = "--------------- End of Original program ----------------\n";

// What the args fixture prints for these arguments.
std::string shown(const std::vector<std::string> &args) {
  std::string out = "count " + std::to_string(args.size()) + "\n";
  for (size_t i = 0; i < args.size(); ++i) out += std::to_string(i + 1) + " [" + args[i] + "]\n";
  return out;
}

std::vector<std::string> numbered(size_t n) {
  std::vector<std::string> args;
  for (size_t i = 1; i <= n; ++i) args.push_back("a" + std::to_string(i));
  return args;
}

// The bytes from first to last, in order.
std::string byte_range(int first, int last) {
  std::string s;
  for (int c = first; c <= last; ++c) s += static_cast<char>(c);
  return s;
}

std::vector<std::string> with(const std::string &exe, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(HostileArguments, ReachTheProgramUnchangedOrAreRefusedClearly) {
  temp_dir dir;
  std::string exe = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "args");
  const std::string big(100 * 1024, 'x');
  std::string big_varied = big;
  for (size_t i = 0; i < big_varied.size(); ++i) big_varied[i] = static_cast<char>('!' + i % 90);
  std::vector<std::string> slices;
  for (int c = 1; c < 256; c += 32) slices.push_back(byte_range(c, std::min(c + 31, 255)));
  struct {
    const char *what;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"32 arguments, the most there can be", numbered(32), shown(numbered(32)), "", 0},
      {"33 arguments", numbered(33), "",
       "Too many arguments: 33 given, the program can take at most 32\n", 1},
      {"10,000 arguments", numbered(10000), "",
       "Too many arguments: 10000 given, the program can take at most 32\n", 1},
      {"one argument of 100 KiB", {big_varied}, shown({big_varied}), "", 0},
      {"every byte from 1 to 255 in one argument", {byte_range(1, 255)},
       shown({byte_range(1, 255)}), "", 0},
      {"every byte from 1 to 255, 32 to an argument", slices, shown(slices), "", 0},
      {"a disclosure attempt of 100 KiB", {"--key=" + big}, "",
       "Key supplied is not the correct length - must be 0 characters\n", 1},
  };
  for (const auto &c : cases) {
    process_result r = run_process(with(exe, c.args));
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_TRUE(r.out == c.out) << c.what << ": " << r.out.substr(0, 200);
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST(HostilePrograms, NulByteEndsTheProgramTheInterpreterReads) {
  // The interpreter reads an in-memory program as far as its first NUL; one
  // with no clause before it crashed the interpreter.
  temp_dir dir;
  struct {
    std::string program;
    std::string out;
  } cases[] = {
      {std::string("\0say 'b'\n", 9), ""},
      {std::string("  \n\0say 'b'\n", 12), ""},
      {std::string("/* c */\0say 'b'\n", 16), ""},
      {std::string("say 'a'\0say 'b'\n", 16), "a\n"},
      {std::string("say 'a'\n\0\0\n", 11), "a\n"},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string exe = pack_program(bindlet, dir, c.program, "nul" + std::to_string(n++));
    process_result r = run_process({exe});
    EXPECT_EQ(r.signal, 0) << n;
    EXPECT_EQ(r.out, c.out) << n;
    EXPECT_EQ(r.err, "") << n;
    EXPECT_EQ(r.status, 0) << n;
  }
}

// A private node of the full device (writes fail with ENOSPC), or "" when
// this process may not make device nodes.
std::string make_full_device(const temp_dir &dir) {
  std::string node = dir / "full";
  if (geteuid() != 0 || mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return "";
  return node;
}

TEST(HostileStreams, ClosedOrFullStandardStreamsNeitherCrashNorMisdirect) {
  temp_dir dir;
  std::string full = make_full_device(dir);
  std::string streams = pack_program(bindlet, dir, read_file(fixtures + "/streams.rexx"), "streams");
  std::string args = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "args");
  std::string bad = pack_program(bindlet, dir, "say 1 +\n", "bad");
  write_file(dir / "k.txt", "the key\n");
  const std::string program = "say 'shown'\n";
  std::string keyed = pack_program(bindlet, dir, program, "keyed", {"--key-file", dir / "k.txt"});
  const std::string data = "data line\nlast data line\n";
  enum { open_streams, stdout_closed, stderr_closed, both_closed, stdout_full };
  struct {
    const char *what;
    std::vector<std::string> argv;
    int streams;
    std::string out;
    std::string err;
    int status;
    bool writes_data;
  } cases[] = {
      // The data file the program opens must not take over a closed stream.
      {"open streams", {streams, dir / "data"}, open_streams, "to standard output\n",
       "to standard error\n", 0, true},
      {"closed stdout", {streams, dir / "data"}, stdout_closed, "", "to standard error\n", 0, true},
      {"closed stderr", {streams, dir / "data"}, stderr_closed, "to standard output\n", "", 0, true},
      {"both closed", {streams, dir / "data"}, both_closed, "", "", 0, true},
      {"stdout on a full device", {streams, dir / "data"}, stdout_full, "", "to standard error\n",
       0, true},
      // The launcher's own refusals still end with their status.
      {"too many arguments, stderr closed", with(args, numbered(33)), stderr_closed, "", "", 1,
       false},
      {"syntax error, stderr closed", {bad}, stderr_closed, "", "", 1, false},
      {"wrong key, stderr closed", {keyed, "--key=the kex"}, stderr_closed, "", "", 1, false},
      // A disclosure that cannot be written does not look complete.
      {"disclosure, stdout closed", {keyed, "--key=the key"}, stdout_closed, "",
       "Error writing program text.\n", 1, false},
      {"disclosure, stdout on a full device", {keyed, "--key=the key"}, stdout_full, "",
       "Error writing program text.\n", 1, false},
  };
  for (const auto &c : cases) {
    if (c.streams == stdout_full && full.empty()) continue;  // needs root for mknod
    unlink((dir / "data").c_str());
    process_options o;
    o.close_stdout = c.streams == stdout_closed || c.streams == both_closed;
    o.close_stderr = c.streams == stderr_closed || c.streams == both_closed;
    if (c.streams == stdout_full) o.stdout_path = full;
    process_result r = run_process(c.argv, o);
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.writes_data) {
      EXPECT_EQ(read_file(dir / "data"), data) << c.what;
    }
  }
}

}  // namespace
