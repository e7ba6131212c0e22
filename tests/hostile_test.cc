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

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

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
       "Too many arguments: 33 given, the program can take at most 32 (a program built with "
       "--static takes any number, one argument each; with --call-type command, any number as "
       "one string)\n",
       1},
      {"10,000 arguments", numbered(10000), "",
       "Too many arguments: 10000 given, the program can take at most 32 (a program built with "
       "--static takes any number, one argument each; with --call-type command, any number as "
       "one string)\n",
       1},
      {"one argument of 100 KiB", {big_varied}, shown({big_varied}), "", 0},
      {"every byte from 1 to 255 in one argument",
       {byte_range(1, 255)},
       shown({byte_range(1, 255)}),
       "",
       0},
      {"every byte from 1 to 255, 32 to an argument", slices, shown(slices), "", 0},
      // Built without a key, the executable has nothing to disclose.
      {"a disclosure attempt of 100 KiB", {"--key=" + big}, shown({"--key=" + big}), "", 0},
  };
  for (const auto &c : cases) {
    process_result r = run_process(with(exe, c.args));
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_TRUE(r.out == c.out) << c.what << ": " << r.out.substr(0, 200);
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // Built with a key, the same attempt is refused by its length.
  write_file(dir / "args.key", "the key of this test\n");
  std::string keyed = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "keyed",
                                   {"--key-file", dir / "args.key"});
  process_result r = run_process({keyed, "--key=" + big});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Key supplied is not the correct length - must be 20 characters\n");
  EXPECT_EQ(r.status, 1);
}

TEST(HostilePrograms, NulByteIsRefusedNamingWhereItStands) {
  // The interpreter reads an in-memory program only as far as its first NUL:
  // packed, what follows would silently not run, and a NUL inside a string
  // would leave it unmatched. bindlet refuses the file, checked or not.
  temp_dir dir;
  struct {
    std::string program;
    const char *where;
  } cases[] = {
      {std::string("say \"hi\"\0say \"after nul\"\n", 25), "line 1, column 9"},
      {std::string("say \"a\0b\"\nsay 'after'\n", 22), "line 1, column 7"},
      {std::string("\0say 'b'\n", 9), "line 1, column 1"},
      {std::string("/* c */\r\n/* \0 */ say 'b'\n", 25), "line 2, column 4"},
      {std::string("say 'a'\n\0\0\n", 11), "line 2, column 1"},
  };
  const std::string why =
      " holds a NUL byte: the interpreter reads a program in memory only up to its first NUL, "
      "so what follows would not run\n";
  int n = 0;
  for (const auto &c : cases) {
    const std::string name = "nul" + std::to_string(n++);
    write_file(dir / (name + ".rexx"), c.program);
    write_file(dir / "ok.rexx", "say 'fine'\n");
    const std::vector<std::string> commands[] = {
        {bindlet, "build", dir / (name + ".rexx"), "-o", dir / name, "--no-key"},
        {bindlet, "build", dir / (name + ".rexx"), "-o", dir / name, "--no-key", "--no-check"},
        {bindlet, "record", dir / (name + ".rexx"), "-o", dir / name, "--no-key"},
    };
    for (const std::vector<std::string> &cmd : commands) {
      process_result r = run_process(cmd);
      EXPECT_EQ(r.err, "bindlet: error: cannot pack the program '" + dir / (name + ".rexx") +
                           "': " + c.where + why)
          << n;
      EXPECT_EQ(r.status, 1) << n;
      EXPECT_FALSE(file_exists(dir / name)) << n;
    }
    // As a routine given by hand, the same.
    process_result r = run_process({bindlet, "build", dir / "ok.rexx", dir / (name + ".rexx"), "-o",
                                    dir / "ok", "--no-key", "--no-check"});
    EXPECT_EQ(r.err, "bindlet: error: cannot pack the routine '" + dir / (name + ".rexx") +
                         "': " + c.where + why)
        << n;
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_FALSE(file_exists(dir / "ok")) << n;
  }
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(HostilePrograms, EndOfFileCharacterAndCarriageReturnsReadAsTheInterpreterReadsThem) {
  // 0x1A is a blank only as the last byte, at the start of a line; elsewhere
  // the interpreter reports an invalid character. A carriage return ends a
  // line comment and the "#!" line, and any other control byte a line
  // comment. The interpreter run on the same bytes from a file is the reference.
  temp_dir dir;
  const std::string programs[] = {
      "\x1a",
      "\n\x1a",
      "say 'a'\r\n\x1a",
      "/* c */\r\x1a",
      "#!/x\x1a",
      "\x1a\n",
      " \x1a",
      "say 'a'\x1a",
      "say 'a'\n\x1a\n",
      "/* c */\x1a",
      "-- c\x1a",
      "-- c\rsay 'after a comment'\n",
      "#!/x\rsay 'after the #! line'\n",
      // Any control byte ends a line comment: a tab, and what follows is code.
      "--\tsay 'after a tab'\n",
      "-- c\fsay 'after a form feed'\n",
      "--\t/* c\n*/ say 'after a comment the tab opened'\n",
      "-- c\x01 say 'x'\n",
  };
  int n = 0;
  for (const std::string &program : programs) {
    std::string name = "eof" + std::to_string(n++);
    write_file(dir / (name + ".rexx"), program);
    process_result expected = run_process({"regina", dir / (name + ".rexx")});
    std::string exe = pack_program(bindlet, dir, program, name, {"--no-key", "--no-check"});
    process_result r = run_process({exe});
    EXPECT_EQ(r.signal, 0) << n;
    EXPECT_EQ(r.out, expected.out) << n;
    if (expected.status == 0) {
      EXPECT_EQ(r.err, expected.err) << n;
      EXPECT_EQ(r.status, 0) << n;
    } else {
      // The same message and status, after them the launcher's own line.
      std::string err = replaced(expected.err, dir / (name + ".rexx"), exe);
      EXPECT_EQ(r.err, err + "Error from Rexx interpreter: -13\n") << n;
      EXPECT_EQ(r.status, expected.status) << n;
    }
  }
}

// A private node of the full device (writes fail with ENOSPC), or "" when
// this process may not make device nodes.
std::string make_full_device(const temp_dir &dir) {
  std::string node = dir / "full";
  if (geteuid() != 0 || mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return "";
  return node;
}

TEST(HostileStreams, BindletOnAFullStandardOutputFailsAndSaysSo) {
  // Short texts and long ones: a long help fills the stream's buffer and is
  // written, and failed, before the flush.
  temp_dir dir;
  std::string full = make_full_device(dir);
  if (full.empty()) GTEST_SKIP() << "making a device node needs root";
  write_file(dir / "p.rexx", "say 'p'\n");
  std::string exe = pack_program(bindlet, dir, "say 'x'\n", "x");
  mkdir((dir / "targets").c_str(), 0755);
  const std::vector<std::string> commands[] = {
      {"--version"},
      {"--help"},
      {"help"},
      {"help", "build"},
      {"help", "target", "add"},
      {"build", "--help"},
      {"record", "--help"},
      {"target", "add", "--help"},
      {"completion", "bash"},
      {"inspect", exe},
      {"inspect", exe, "--json"},
      {"record", dir / "p.rexx", "-o", "-", "--no-key"},
  };
  for (const std::vector<std::string> &args : commands) {
    std::vector<std::string> argv = {bindlet};
    argv.insert(argv.end(), args.begin(), args.end());
    process_options o;
    o.stdout_path = full;
    process_result r = run_process(argv, o);
    std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(r.status, 3) << what;
    EXPECT_EQ(r.err, "bindlet: error: cannot write standard output: No space left on device\n")
        << what;
    // Written where it can be, the same command succeeds.
    EXPECT_EQ(run_process(argv).status, 0) << what;
  }
}

TEST(HostileStreams, ClosedOrFullStandardStreamsNeitherCrashNorMisdirect) {
  temp_dir dir;
  std::string full = make_full_device(dir);
  std::string streams = pack_program(bindlet, dir, read_file(fixtures + "/streams.rexx"), "streams",
                                     {"--no-key", "--call-type", "subroutine"});
  std::string args = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "args");
  std::string bad = pack_program(bindlet, dir, "say 1 +\n", "bad", {"--no-key", "--no-check"});
  write_file(dir / "k.txt", "the key of this test\n");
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
      {"open streams",
       {streams, dir / "data"},
       open_streams,
       "to standard output\n",
       "to standard error\n",
       0,
       true},
      {"closed stdout", {streams, dir / "data"}, stdout_closed, "", "to standard error\n", 0, true},
      {"closed stderr",
       {streams, dir / "data"},
       stderr_closed,
       "to standard output\n",
       "",
       0,
       true},
      {"both closed", {streams, dir / "data"}, both_closed, "", "", 0, true},
      {"stdout on a full device",
       {streams, dir / "data"},
       stdout_full,
       "",
       "to standard error\n",
       0,
       true},
      // The launcher's own refusals still end with their status.
      {"too many arguments, stderr closed", with(args, numbered(33)), stderr_closed, "", "", 1,
       false},
      // Error 64, as the interpreter's command gives it: 256 - 64.
      {"syntax error, stderr closed", {bad}, stderr_closed, "", "", 192, false},
      {"wrong key, stderr closed",
       {keyed, "--key=the key of this tesx"},
       stderr_closed,
       "",
       "",
       1,
       false},
      // A disclosure that cannot be written does not look complete.
      {"disclosure, stdout closed",
       {keyed, "--key=the key of this test"},
       stdout_closed,
       "",
       "Error writing program text.\n",
       1,
       false},
      {"disclosure, stdout on a full device",
       {keyed, "--key=the key of this test"},
       stdout_full,
       "",
       "Error writing program text.\n",
       1,
       false},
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

// bindlet itself with closed standard streams: the files it opens must not
// take their numbers, where the compiler's output would go into them.
TEST(HostileStreams, BindletBuildsWithItsStandardStreamsClosed) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'built' arg(1)\n");
  struct {
    const char *what;
    bool close_stdout, close_stderr;
  } cases[] = {
      {"closed stdout", true, false},
      {"closed stderr", false, true},
      {"both closed", true, true},
  };
  for (const auto &c : cases) {
    std::string exe = dir / "p";
    unlink(exe.c_str());
    process_options o;
    o.close_stdout = c.close_stdout;
    o.close_stderr = c.close_stderr;
    process_result built =
        run_process({bindlet, "build", dir / "p.rexx", "-o", exe, "--no-key"}, o);
    EXPECT_EQ(built.status, 0) << c.what << ": " << built.err;
    process_result r = run_process({exe, "x"});
    EXPECT_EQ(r.out, "built x\n") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    // A failure still ends with its status and leaves no output.
    process_result failed =
        run_process({bindlet, "build", dir / "absent.rexx", "-o", dir / "q", "--no-key"}, o);
    EXPECT_NE(failed.status, 0) << c.what;
    EXPECT_FALSE(file_exists(dir / "q")) << c.what;
  }
}

TEST(HostileKeys, OddKeysDiscloseOnlyWhenExactlyRight) {
  temp_dir dir;
  std::string varied(10000, '\0');
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>('a' + i % 26);
  // A key is the key file's first line: every byte but NUL and the line feed.
  std::string binary = byte_range(1, 9) + byte_range(11, 255);
  // The longest key whose "--key=KEY" still fits in one argument (128 KiB with its NUL).
  std::string longest(131072 - 7, 'L');
  struct {
    const char *what;
    std::string key;
  } keys[] = {
      {"one byte", "k"},
      {"10,000 bytes", varied},
      {"binary bytes", binary},
      {"the longest", longest},
  };
  const std::string program = "say 'ran'\n";
  int n = 0;
  for (const auto &k : keys) {
    std::string name = "keyed" + std::to_string(n++);
    write_file(dir / (name + ".key"), k.key + "\n");
    write_file(dir / (name + ".rexx"), program);
    std::string exe = dir / name;
    process_result built = run_process(
        {bindlet, "build", exe + ".rexx", "-o", exe, "--key-file", dir / (name + ".key")});
    EXPECT_EQ(built.status, 0) << k.what;
    // A key shorter than 12 characters is packed, and warned of.
    EXPECT_EQ(built.err, k.key.size() >= 12
                             ? ""
                             : "bindlet: warning: the key of '" + dir / (name + ".key") +
                                   "' has 1 character, few enough to be found by trying keys "
                                   "against the executable: choose a long random key, of 12 "
                                   "characters or more\n")
        << k.what;
    std::string length_message = "Key supplied is not the correct length - must be " +
                                 std::to_string(k.key.size()) + " characters\n";
    std::string other = k.key;
    other.back() = static_cast<char>(other.back() == 'z' ? 'y' : 'z');
    struct {
      std::string argument;
      std::string out;
      std::string err;
      int status;
    } tries[] = {
        {"--key=" + k.key, banner_first + program + banner_last, "", 0},
        {"--key=" + other, "", "Key supplied is not the correct key\n", 1},
        {"--key=" + k.key.substr(0, k.key.size() - 1) + (k.key.size() == 1 ? "kk" : ""), "",
         length_message, 1},
    };
    for (const auto &t : tries) {
      process_result r = run_process({exe, t.argument});
      EXPECT_EQ(r.signal, 0) << k.what;
      EXPECT_EQ(r.out, t.out) << k.what;
      EXPECT_EQ(r.err, t.err) << k.what;
      EXPECT_EQ(r.status, t.status) << k.what;
    }
  }
  // One byte more than the longest is refused when the key is read.
  write_file(dir / "long.key", longest + "L\n");
  write_file(dir / "p.rexx", program);
  process_result r = run_process(
      {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--key-file", dir / "long.key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot use the key file '" + dir / "long.key" +
                       "': the key is longer than 131065 bytes\n");
  EXPECT_FALSE(file_exists(dir / "p"));
}

TEST(HostileBuilds, OutputsThatMustNotBeTouched) {
  temp_dir dir;
  std::string full = make_full_device(dir);
  write_file(dir / "p.rexx", "say 'p'\n");
  write_file(dir / "target", "a file behind a link");
  mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("folder", (dir / "folder-link").c_str()), 0);
  // A symbolic link is not a regular file either: what it points at stays as it was.
  for (const char *command : {"build", "record"}) {
    for (const char *output : {"link", "dangling", "folder-link"}) {
      process_result r =
          run_process({bindlet, command, dir / "p.rexx", "-o", dir / output, "--no-key"});
      EXPECT_EQ(r.status, 3) << command << " " << output;
      EXPECT_EQ(r.err, "bindlet: error: cannot write '" + dir / output +
                           "': exists and is not a regular file\n");
    }
  }
  EXPECT_EQ(read_file(dir / "target"), "a file behind a link");
  EXPECT_FALSE(file_exists(dir / "nowhere"));
  EXPECT_EQ(run_process({"ls", "-A", dir / "folder"}).out, "");

  // A record written to standard output on a full device fails, and says so.
  if (!full.empty()) {
    process_options o;
    o.stdout_path = full;
    process_result r = run_process({bindlet, "record", dir / "p.rexx", "-o", "-", "--no-key"}, o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "bindlet: error: cannot write standard output: No space left on device\n");
  }
  // A key file that never ends is cut off at its limit.
  process_result r =
      run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--key-file", "/dev/zero"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bindlet: error: cannot use the key file '/dev/zero': input exceeds the "
            "limit of 16777216 bytes\n");
  EXPECT_FALSE(file_exists(dir / "p"));
  std::string listing = "dangling\nfolder\nfolder-link\n" +
                        std::string(full.empty() ? "" : "full\n") + "link\np.rexx\ntarget\n";
  EXPECT_EQ(run_process({"ls", "-A", dir.path}).out, listing);
}

// Runs bindlet with args where folder is a tmpfs of size bytes of its own, in
// a mount namespace that ends with it; null when no namespace can be had here.
std::unique_ptr<process_result> bindlet_on_small_disk(const std::string &folder, const char *size,
                                                      const std::vector<std::string> &args,
                                                      const process_options &o) {
  std::vector<std::string> argv = {
      "unshare",
      "-m",
      "sh",
      "-c",
      "mount -t tmpfs -o size=" + std::string(size) + " small \"$0\" || exit 125; exec \"$@\"",
      folder,
      bindlet};
  argv.insert(argv.end(), args.begin(), args.end());
  process_result r = run_process(argv, o);
  if (r.status == 125 || (r.status == 1 && r.err.find("unshare") == 0)) return nullptr;
  return std::make_unique<process_result>(r);
}

TEST(HostileBuilds, FullDiskDuringTheCompileIsAWriteError) {
  // The linker, or the assembler in the folder for temporary files, runs out
  // of room: the output cannot be written (3), the compiler is not at fault (4).
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  mkdir((dir / "small").c_str(), 0755);
  const std::string tail =
      ": No space left on device: the compiler 'c++' could not write the executable or its "
      "temporary files (exit status 1)\n";
  struct {
    const char *what;
    const char *size;
    std::string output;
    std::vector<std::string> env;
  } cases[] = {
      {"the output's file system", "64k", dir / "small/p", {}},
      {"the temporary folder's", "8k", dir / "p", {"TMPDIR=" + dir / "small"}},
  };
  for (const auto &c : cases) {
    process_options o;
    o.env = c.env;
    o.env.push_back("CXX=c++");
    std::unique_ptr<process_result> r = bindlet_on_small_disk(
        dir / "small", c.size, {"build", dir / "p.rexx", "-o", c.output, "--no-key"}, o);
    if (r == nullptr) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r->status, 3) << c.what << "\n" << r->err;
    // The compiler's own message comes first.
    EXPECT_NE(r->err.find("No space left on device"), r->err.rfind("No space left on device"))
        << c.what << "\n"
        << r->err;
    const std::string last = "bindlet: error: cannot write '" + c.output + "'" + tail;
    ASSERT_GE(r->err.size(), last.size()) << c.what;
    EXPECT_EQ(r->err.substr(r->err.size() - last.size()), last) << c.what << "\n" << r->err;
    EXPECT_FALSE(file_exists(c.output)) << c.what;
  }
  // With room, the same build succeeds.
  process_options o;
  o.env = {"CXX=c++"};
  std::unique_ptr<process_result> r = bindlet_on_small_disk(
      dir / "small", "4m", {"build", dir / "p.rexx", "-o", dir / "small/p", "--no-key"}, o);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 0) << r->err;
}

TEST(HostileBuilds, OddNamesBuildAndRun) {
  temp_dir dir;
  const std::string program = "say 'ran'\n";
  write_file(dir / "plain.rexx", program);
  struct {
    std::string name;
    bool as_file;  // also as the program's file name, whose base name is the default
  } names[] = {
      {"quote\"name'", true},
      {"back\\slash\\", true},
      {"comment */ end /*", false},
      {"comment *\\ end *", true},
      {"line\nend", true},
      {"carriage\rreturn", true},
      {"controls\x01\x1b[31m\x7f", true},
      {"trigraph ?\?/ ?\?= ?\?'", false},
      {"trigraph ?\?= ?\?' ?\?-", true},
      {"// a line comment\\", false},
      {byte_range(1, 46) + byte_range(48, 127), true},
      {byte_range(1, 255), false},
  };
  int n = 0;
  for (const auto &c : names) {
    std::vector<std::pair<std::string, std::string>> built;  // executable, the name it holds
    std::string by_option = dir / ("by-option" + std::to_string(n));
    process_result r = run_process(
        {bindlet, "build", dir / "plain.rexx", "-o", by_option, "--no-key", "--name", c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    built.push_back({by_option, c.name});
    if (c.as_file) {
      std::string by_file = dir / ("by-file" + std::to_string(n));
      write_file(dir / (c.name + ".rexx"), program);
      r = run_process({bindlet, "build", dir / (c.name + ".rexx"), "-o", by_file, "--no-key"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      built.push_back({by_file, c.name + ".rexx"});
    }
    ++n;
    for (const auto &b : built) {
      // The name reaches the executable's data byte for byte, and nothing broke.
      EXPECT_NE(read_file(b.first).find(b.second + '\0'), std::string::npos) << b.first;
      process_result run = run_process({b.first});
      EXPECT_EQ(run.out, "ran\n") << b.first;
      EXPECT_EQ(run.status, 0) << b.first;
    }
  }
}

// Starts argv with the extra NAME=VALUE entries in its environment and its
// standard output and error in log, or on output_fd when that is not -1,
// with SIGPIPE as a shell gives it (unless keep_sigpipe: as this process
// has it); returns its pid, or -1.
pid_t start_process(const std::vector<std::string> &argv, const std::vector<std::string> &extra,
                    const std::string &log, int output_fd = -1, bool keep_sigpipe = false) {
  std::vector<std::string> env = merged_environment(extra);
  std::vector<char *> envp, args;
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  for (std::string &w : words) args.push_back(&w[0]);
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (!keep_sigpipe) {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &sigpipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
  return rc == 0 ? pid : -1;
}

bool wait_for_file(const std::string &path, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (file_exists(path)) return true;
    struct timespec t = {0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  return false;
}

TEST(HostileBuilds, InterruptedCompileLeavesNoPartialOutputAndNoTemporaryFiles) {
  temp_dir dir, logs;
  write_file(dir / "p.rexx", "say 'p'\n");
  // A compiler that writes part of its output, says where it stands and waits.
  write_file(logs / "slow-cxx",
             "#!/bin/sh\n"
             "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
             "printf 'partial output' > \"$out\"\n"
             "echo $$ > \"$READY.pid\"\n"
             "mv \"$READY.pid\" \"$READY\"\n"
             "exec sleep 60\n");
  chmod((logs / "slow-cxx").c_str(), 0755);
  mkdir((dir / "tmp").c_str(), 0700);
  // An earlier executable of bindlet's, which a build may replace.
  const std::string previous =
      read_file(pack_program(bindlet, logs, "say 'previous'\n", "previous"));
  ASSERT_FALSE(previous.empty());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool existing : {true, false}) {
      std::string what =
          std::string(strsignal(sig)) + (existing ? ", over an existing output" : "");
      unlink((logs / "ready").c_str());
      if (existing) write_file(dir / "out", previous);
      pid_t pid = start_process(
          {bindlet, "build", dir / "p.rexx", "-o", dir / "out", "--no-key"},
          {"CXX=" + logs / "slow-cxx", "READY=" + logs / "ready", "TMPDIR=" + dir / "tmp"},
          logs / "bindlet.log");
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(wait_for_file(logs / "ready", 60)) << what << ": the compiler never started";
      pid_t compiler = std::stoi(read_file(logs / "ready"));
      ASSERT_EQ(kill(pid, sig), 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": status " << status;
      // The compiler was stopped and reaped, not left running or orphaned.
      EXPECT_EQ(kill(compiler, 0), -1) << what;
      EXPECT_EQ(errno, ESRCH) << what;
      EXPECT_EQ(read_file(logs / "bindlet.log"), "") << what;
      if (existing) {
        EXPECT_TRUE(read_file(dir / "out") == previous) << what;
      } else {
        EXPECT_FALSE(file_exists(dir / "out")) << what;
      }
      // Neither the temporary output beside OUTPUT nor the record's folder is left.
      EXPECT_EQ(run_process({"ls", "-A", dir.path}).out,
                std::string(existing ? "out\n" : "") + "p.rexx\ntmp\n")
          << what;
      EXPECT_EQ(run_process({"ls", "-A", dir / "tmp"}).out, "") << what;
      unlink((dir / "out").c_str());
    }
  }
}

// A compiler that writes part of its output, says where it stands in the
// file $READY, waits until the file $GO is there, has a word to say on
// standard error and then lingers for $LINGER seconds.
void write_talking_compiler(const std::string &path) {
  write_file(path,
             "#!/bin/sh\n"
             "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
             "printf 'partial output' > \"$out\"\n"
             "echo $$ > \"$READY.pid\"\n"
             "mv \"$READY.pid\" \"$READY\"\n"
             "while [ ! -e \"$GO\" ]; do sleep 0.01; done\n"
             "echo 'a word from the compiler' >&2\n"
             "exec sleep \"$LINGER\"\n");
  chmod(path.c_str(), 0755);
}

// A signal that bindlet was started with ignored, as nohup starts it with
// SIGHUP and a shell script's background job with SIGINT, stays ignored:
// sent while the compiler runs, the build goes on to its end.
TEST(HostileBuilds, ASignalIgnoredAtStartLeavesTheBuildToItsEnd) {
  temp_dir dir, logs;
  write_file(dir / "p.rexx", "say 'p'\n");
  write_talking_compiler(logs / "talking-cxx");
  mkdir((dir / "tmp").c_str(), 0700);
  for (int sig : {SIGHUP, SIGINT}) {
    std::string what = strsignal(sig);
    unlink((logs / "ready").c_str());
    unlink((logs / "go").c_str());
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(sig, &ignore, &before);
    pid_t pid = start_process({bindlet, "build", dir / "p.rexx", "-o", dir / "out", "--no-key"},
                              {"CXX=" + logs / "talking-cxx", "READY=" + logs / "ready",
                               "GO=" + logs / "go", "LINGER=0", "TMPDIR=" + dir / "tmp"},
                              logs / "bindlet.log");
    sigaction(sig, &before, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(logs / "ready", 60)) << what << ": the compiler never started";
    ASSERT_EQ(kill(pid, sig), 0);
    write_file(logs / "go", "");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;
    EXPECT_EQ(read_file(logs / "bindlet.log"), "a word from the compiler\n") << what;
    EXPECT_EQ(read_file(dir / "out"), "partial output") << what;
    unlink((dir / "out").c_str());
  }
}

// bindlet build -v with its messages read by a reader that stops after the
// first line, as `2>&1 | head -1` reads them: the line it writes next, or the
// compiler's message that it passes on, ends it by SIGPIPE as it ends any
// writer into a pipe that no one reads, and it leaves what an interrupt
// leaves. Started with SIGPIPE ignored, it finds its writes failing and
// builds on. The compiler speaks only once the reader has gone.
TEST(HostileBuilds, MessagesIntoAPipeClosedAfterOneLineLeaveNoTemporaryFiles) {
  temp_dir dir, logs;
  write_file(dir / "p.rexx", "say 'p'\n");
  write_talking_compiler(logs / "talking-cxx");
  mkdir((dir / "tmp").c_str(), 0700);
  const std::string previous =
      read_file(pack_program(bindlet, logs, "say 'previous'\n", "previous"));
  ASSERT_FALSE(previous.empty());
  // The reader's end of the pipe closes under this process too.
  signal(SIGPIPE, SIG_IGN);
  for (bool ignored : {false, true}) {
    for (bool existing : {true, false}) {
      std::string what = std::string(ignored ? "SIGPIPE ignored" : "SIGPIPE as a shell gives it") +
                         (existing ? ", over an existing output" : "");
      unlink((logs / "ready").c_str());
      unlink((logs / "go").c_str());
      if (existing) write_file(dir / "out", previous);
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      pid_t pid = start_process(
          {bindlet, "build", dir / "p.rexx", "-o", dir / "out", "--no-key", "-v"},
          {"CXX=" + logs / "talking-cxx", "READY=" + logs / "ready", "GO=" + logs / "go",
           "LINGER=" + std::string(ignored ? "0" : "30"), "TMPDIR=" + dir / "tmp"},
          "", fds[1], ignored);
      close(fds[1]);
      ASSERT_GT(pid, 0);
      std::string first;
      char c = 0;
      while (read(fds[0], &c, 1) == 1 && c != '\n') first += c;
      close(fds[0]);
      write_file(logs / "go", "");
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_EQ(first.rfind("interpreter ", 0), 0u) << what << ": " << first;
      if (ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;
        EXPECT_EQ(read_file(dir / "out"), "partial output") << what;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
            << what << ": status " << status;
        // A compiler that had started was stopped and reaped.
        if (file_exists(logs / "ready")) {
          pid_t compiler = std::stoi(read_file(logs / "ready"));
          EXPECT_EQ(kill(compiler, 0), -1) << what;
          EXPECT_EQ(errno, ESRCH) << what;
        }
        if (existing) {
          EXPECT_TRUE(read_file(dir / "out") == previous) << what;
        } else {
          EXPECT_FALSE(file_exists(dir / "out")) << what;
        }
      }
      EXPECT_EQ(run_process({"ls", "-A", dir.path}).out,
                std::string(existing || ignored ? "out\n" : "") + "p.rexx\ntmp\n")
          << what;
      EXPECT_EQ(run_process({"ls", "-A", dir / "tmp"}).out, "") << what;
      unlink((dir / "out").c_str());
    }
  }
}

// A place of the record in an executable's file: the symbol it belongs to
// and the bytes it takes there.
struct record_place {
  std::string symbol;
  size_t offset, size;
};

// The record's counts, lengths and tables in exe, built with --debug so
// that its symbols are there: the symbols' bytes in the file, through the
// sections that hold them (objdump's table), for each symbol of the record
// that the file holds (nm's).
std::vector<record_place> record_places(const std::string &exe) {
  struct section {
    uint64_t address, size, offset;
  };
  std::vector<section> sections;
  for (const std::string &line : split_lines(run_process({"objdump", "-h", exe}).out)) {
    char name[64];
    unsigned long long size, vma, lma, offset;
    if (sscanf(line.c_str(), " %*d %63s %llx %llx %llx %llx", name, &size, &vma, &lma, &offset) ==
            5 &&
        strcmp(name, ".bss") != 0 && strcmp(name, ".tbss") != 0)
      sections.push_back({vma, size, offset});
  }
  const std::string fields[] = {"progline",         "original_length", "compressed_length",
                                "encrypted_length", "encoded_length",  "ProgramName",
                                "call_type",        "routine_table",   "routine_count",
                                "data_table",       "data_count"};
  std::vector<record_place> places;
  for (const std::string &line :
       split_lines(run_process({"nm", "-S", "--defined-only", exe}).out)) {
    char address[32], size[32], kind[4], name[256];
    if (sscanf(line.c_str(), "%31s %31s %3s %255s", address, size, kind, name) != 4) continue;
    std::string symbol = name;
    // The routines' tables of pieces are static: their names are mangled.
    bool pieces = symbol.find("routine_") != std::string::npos &&
                  symbol.find("_progline") != std::string::npos;
    if (!pieces && std::find(std::begin(fields), std::end(fields), symbol) == std::end(fields))
      continue;
    uint64_t at = strtoull(address, nullptr, 16);
    for (const section &s : sections) {
      if (at >= s.address && at < s.address + s.size) {
        places.push_back({symbol, static_cast<size_t>(at - s.address + s.offset),
                          static_cast<size_t>(strtoull(size, nullptr, 16))});
      }
    }
  }
  return places;
}

// Where the first piece of each text table of the record source (the
// program's and the routine's) stands in data, and its length.
std::vector<std::pair<size_t, size_t>> first_pieces(const std::string &source,
                                                    const std::string &data) {
  std::vector<std::pair<size_t, size_t>> found;
  for (const char *table : {"progline[]", "routine_0_progline[]"}) {
    size_t at = source.find(", \"", source.find(table));
    if (at == std::string::npos) continue;
    std::string piece = source.substr(at + 3, 16);
    if (piece.find('\\') != std::string::npos) continue;
    size_t in = data.find(piece);
    if (in != std::string::npos && data.find(piece, in + 1) == std::string::npos)
      found.push_back({in, 16});
  }
  return found;
}

// One byte changed at every place of the counts, lengths and tables of a
// small executable's record (a program with one routine and one data file),
// and at a sample of its texts, in a copy: each copy runs as the executable
// does or refuses, and none ends in a signal or sends the routine's call to
// the shell, where a TWICE on PATH would leave its mark. A refusal is one
// line that names the damage and status 1; a data file whose lengths no
// longer agree with its bytes fails to open, as a file that cannot be read.
TEST(HostileRecords, EveryByteOfTheTablesChangedIsRefusedOrHarmless) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "bin").c_str(), 0755);
  mkdir((dir / "run").c_str(), 0755);
  write_file(dir / "src/main.rexx",
             "say twice(21)\n"
             "parse source . . me\n"
             "f = left(me, lastpos('/', me))'data.txt'\n"
             "if stream(f, 'c', 'open read') \\= 'READY:' then do\n"
             "  say 'no data:' stream(f, 'd')\n"
             "  exit 3\n"
             "end\n"
             "say linein(f)\n");
  write_file(dir / "src/twice.rexx", "return arg(1) * 2\n");
  write_file(dir / "src/data.txt", "the data\n");
  const std::string mark = dir / "ran";
  for (const char *command : {"TWICE", "twice"}) {
    const std::string script = dir / ("bin/" + std::string(command));
    write_file(script, "#!/bin/sh\ntouch '" + mark + "'\n");
    chmod(script.c_str(), 0755);
  }
  const std::vector<std::string> inputs = {dir / "src/main.rexx", dir / "src/twice.rexx", "--data",
                                           dir / "src/data.txt", "--no-key"};
  std::vector<std::string> record = {bindlet, "record"};
  record.insert(record.end(), inputs.begin(), inputs.end());
  record.insert(record.end(), {"-o", "-"});
  const std::string source = run_process(record).out;
  ASSERT_NE(source.find("routine_0_progline[]"), std::string::npos) << source.substr(0, 300);

  process_options o;
  o.cwd = dir / "run";
  o.env = {"PATH=" + dir / "bin" + ":/usr/bin:/bin"};
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> build = {bindlet, "build", "-o", dir / "app", "--debug"};
    build.insert(build.end(), inputs.begin(), inputs.end());
    if (link[0] != '\0') build.push_back(link);
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string data = read_file(dir / "app");
    process_result sound = run_process({dir / "app"}, o);
    ASSERT_EQ(sound.out, "42\nthe data\n") << sound.err;
    ASSERT_EQ(sound.status, 0);

    std::vector<record_place> places = record_places(dir / "app");
    // Every field and table of the record is in the file; key_length, 0, is not.
    ASSERT_EQ(places.size(), 12u) << link;
    for (const auto &piece : first_pieces(source, data)) {
      for (size_t k = 0; k < piece.second; k += 3) places.push_back({"text", piece.first + k, 1});
    }
    ASSERT_GT(places.size(), 12u) << link << ": no text found";
    int refused = 0;
    for (const record_place &place : places) {
      for (size_t k = 0; k < place.size; ++k) {
        for (unsigned char flip : {0x01, 0x80}) {
          std::string copy = data;
          copy[place.offset + k] = static_cast<char>(copy[place.offset + k] ^ flip);
          write_file(dir / "copy", copy);
          chmod((dir / "copy").c_str(), 0755);
          process_result r = run_process({dir / "copy"}, o);
          std::string what = std::string(link) + " " + place.symbol + " byte " + std::to_string(k) +
                             " ^ " + std::to_string(flip);
          EXPECT_EQ(r.signal, 0) << what;
          EXPECT_FALSE(file_exists(mark)) << what << ": the call went to the shell";
          unlink(mark.c_str());
          if (r.out == sound.out && r.err == sound.err && r.status == sound.status) continue;
          ++refused;
          if (place.symbol == "data_table" && r.status == 3) {
            EXPECT_EQ(r.out.substr(0, 12), "42\nno data: ") << what;
            continue;
          }
          EXPECT_EQ(r.status, 1) << what << ": " << r.out << r.err;
          std::vector<std::string> lines = split_lines(r.err);
          EXPECT_EQ(lines.size(), 1u) << what << ": " << r.err;
          const std::string line = lines.empty() ? "" : lines.back();
          bool named = line.rfind("Embedded program record is damaged: ", 0) == 0;
          bool unpacked = line.find("decompressing program code") != std::string::npos;
          EXPECT_TRUE(named || unpacked) << what << ": " << line;
          // A count's damage is told by its name.
          if (place.symbol == "routine_count" || place.symbol == "data_count" ||
              place.symbol == "call_type") {
            EXPECT_NE(line.find(place.symbol), std::string::npos) << what << ": " << line;
          }
        }
      }
    }
    EXPECT_GT(refused, 100) << link;
  }
}

}  // namespace
