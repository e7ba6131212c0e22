// End to end: data files under the faults of the system and of the
// executable itself. Under each limit the packed program reads what the
// interpreter reads beside the real files under the same limit, or its open
// fails as an open of a real file fails, with a description; it never reads
// as empty and never ends on a signal. A damaged data file is never read.
#include <gtest/gtest.h>
#include <lz4hc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packing.h"
#include "packing/record_writer.h"
#include "process.h"
#include "record.h"

namespace {

// Opens the file named by the argument beside the program, then reads its
// lines: what the open says, then the lines and characters read.
const char reading_program[] =
    "parse source . . me\nhere = left(me, lastpos('/', me))\nf = here || arg(1)\n"
    "say stream(f, 'c', 'open read') stream(f, 'd')\n"
    "n = 0; c = 0\ndo while lines(f) > 0; n = n + 1; c = c + length(linein(f)); end\n"
    "say n c stream(f, 's')\n";

// Lines enough for size bytes.
std::string lines_of(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " of the data\n";
  return s;
}

// argv run under the shell's ulimit with limit ("-v 40000").
std::vector<std::string> under_limit(const std::string &limit, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""});
  return argv;
}

// Packs dir/src/tool.rexx with the data files to dir/tool (options: "" or
// "--static").
void pack_with_data(const temp_dir &dir, const std::vector<std::string> &data, const char *link) {
  std::vector<std::string> build = {bindlet,    "build", dir / "src/tool.rexx",
                                    "--no-key", "-o",    dir / "tool"};
  for (const std::string &d : data) build.insert(build.end(), {"--data", dir / ("src/" + d)});
  if (link[0] != '\0') build.push_back(link);
  process_result b = run_process(build);
  ASSERT_EQ(b.status, 0) << b.err;
}

std::vector<std::string> options_of(const char *link) {
  std::vector<std::string> options = {"--no-key"};
  if (link[0] != '\0') options.push_back(link);
  return options;
}

// Under little address space, with no /proc, with fewer descriptors than
// files and with SIGCHLD ignored: what the interpreter reads beside the
// files, byte for byte.
TEST(DataFaults, LimitsReadAsTheInterpreterReadsUnderThem) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/many").c_str(), 0755);
  write_file(dir / "src/big.txt", lines_of(7400000));
  for (int i = 1; i <= 100; ++i)
    write_file(dir / ("src/many/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
  write_file(dir / "src/tool.rexx",
             "if arg(1) = 'many' then signal many\n" + std::string(reading_program) +
                 "exit\nmany:\nparse source . . me\nhere = left(me, lastpos('/', me))\nok = 0\n"
                 "do i = 1 to 100\n  g = here'many/f'i'.txt'\n"
                 "  if linein(g) = 'file' i then ok = ok + 1\n"
                 "  else say 'not read:' i stream(g, 'd')\n"
                 "  call stream g, 'c', 'close'\nend\nsay ok 'read one after another'\n");
  bool can_hide_proc = run_process({"unshare", "-m", "true"}).status == 0;
  for (const char *link : {"", "--static"}) {
    pack_with_data(dir, {"big.txt", "many"}, link);
    const std::string interpreter = interpreter_for(options_of(link));
    struct {
      const char *what;
      std::vector<std::string> packed, reference;
    } cases[] = {
        {"a small address space", under_limit("-v 40000", {dir / "tool", "big.txt"}),
         under_limit("-v 40000", {interpreter, dir / "src/tool.rexx", "big.txt"})},
        {"fewer descriptors than files", under_limit("-n 40", {dir / "tool", "many"}),
         under_limit("-n 40", {interpreter, dir / "src/tool.rexx", "many"})},
        // A parent that ignores SIGCHLD leaves it ignored: no child's status can be had.
        {"SIGCHLD ignored",
         {"perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", dir / "tool", "big.txt"},
         {interpreter, dir / "src/tool.rexx", "big.txt"}},
        {"no /proc",
         {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
          dir / "tool", "big.txt"},
         {interpreter, dir / "src/tool.rexx", "big.txt"}},
    };
    for (const auto &c : cases) {
      if (c.what == std::string("no /proc") && !can_hide_proc) continue;
      process_result expected = run_process(c.reference);
      ASSERT_EQ(expected.status, 0) << c.what << expected.err;
      process_result r = run_process(c.packed);
      EXPECT_EQ(r.signal, 0) << c.what << link;
      EXPECT_EQ(r.status, 0) << c.what << link;
      EXPECT_EQ(r.err, expected.err) << c.what << link;
      EXPECT_EQ(r.out, expected.out) << c.what << link;
    }
  }
}

// A limit on file sizes below the data file's: the interpreter reads the
// file on disk; the file in memory could only be written past the limit, so
// its open fails as the open of a file that cannot be had, saying why, and
// never with SIGXFSZ.
TEST(DataFaults, AFileSizeLimitFailsTheOpenWithItsReason) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  std::string big = lines_of(3000000);
  write_file(dir / "src/big.txt", big);
  write_file(dir / "src/tool.rexx", reading_program);
  for (const char *link : {"", "--static"}) {
    pack_with_data(dir, {"big.txt"}, link);
    process_result r = run_process(under_limit("-f 1000", {dir / "tool", "big.txt"}));
    EXPECT_EQ(r.signal, 0) << link;
    EXPECT_EQ(r.status, 0) << link;
    EXPECT_EQ(r.out, "ERROR:27 File too large\n0 0 ERROR\n") << link;
    // Under a limit it fits, the file reads whole.
    r = run_process(under_limit("-f 100000", {dir / "tool", "big.txt"}));
    size_t lines = static_cast<size_t>(std::count(big.begin(), big.end(), '\n'));
    EXPECT_EQ(r.out, "READY: \n" + std::to_string(lines) + " " +
                         std::to_string(big.size() - lines) + " READY\n")
        << link;
  }
}

// One character of the data file's text changed at each place: the file is
// never read otherwise than as it was packed; its open fails with the
// description that the executable is damaged.
TEST(DataFaults, ADamagedDataFileIsNeverRead) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  std::string bytes;
  for (int i = 0; i < 20; ++i) bytes += "the quick brown fox " + std::to_string(i % 7) + "\n";
  write_file(dir / "src/words.txt", bytes);
  write_file(dir / "src/tool.rexx", reading_program);
  // The text as the generator writes it: one chunk, packed afresh.
  std::string chunk(static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))), '\0');
  int made = LZ4_compress_HC(bytes.data(), &chunk[0], static_cast<int>(bytes.size()),
                             static_cast<int>(chunk.size()), LZ4HC_CLEVEL_DEFAULT);
  ASSERT_GT(made, 0);
  std::string block;
  for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((made >> shift) & 0xFF);
  block.append(chunk, 0, static_cast<size_t>(made));
  const std::string text = encode_6bit(block);
  const std::string intact = "READY: \n20 " + std::to_string(bytes.size() - 20) + " READY\n";
  const std::string damaged =
      "ERROR:4095 The executable is damaged: a data file is not as it was packed\n0 0 ERROR\n";
  for (const char *link : {"", "--static"}) {
    pack_with_data(dir, {"words.txt"}, link);
    const std::string executable = read_file(dir / "tool");
    size_t at = executable.find(text);
    ASSERT_NE(at, std::string::npos) << link;
    ASSERT_EQ(executable.find(text, at + 1), std::string::npos) << link;
    ASSERT_EQ(run_process({dir / "tool", "words.txt"}).out, intact) << link;
    int refused = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      std::string changed = executable;
      changed[at + i] = static_cast<char>(changed[at + i] ^ 1);
      write_file(dir / "tool", changed);
      chmod((dir / "tool").c_str(), 0755);
      process_result r = run_process({dir / "tool", "words.txt"});
      EXPECT_EQ(r.signal, 0) << link << " at " << i;
      EXPECT_EQ(r.status, 0) << link << " at " << i;
      EXPECT_TRUE(r.out == intact || r.out == damaged) << link << " at " << i << ": " << r.out;
      refused += r.out == damaged;
    }
    // Only the padding bits of the last group can change and leave the bytes.
    EXPECT_GE(refused, static_cast<int>(text.size()) - 2) << link;
    unlink((dir / "tool").c_str());
  }
}

// What is served cannot be changed, not even by root through /proc: a
// command the program runs tries to write and to append to each file in
// memory, and the program then reads the file as packed.
TEST(DataFaults, WhatIsServedCannotBeChanged) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may write another's files through /proc";
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  write_file(dir / "src/lf.txt", "one\ntwo\n");
  write_file(dir / "src/tool.rexx",
             "parse source . . me\nf = left(me, lastpos('/', me))'lf.txt'\nsay linein(f)\n"
             "call stream f, 'c', 'close'\n"
             // The command's parent is the interpreter's child that started it.
             "'p=$(cut -d\" \" -f4 /proc/$PPID/stat); for d in /proc/$p/fd/*; do"
             " case \"$(readlink $d)\" in *bindlet-data*)"
             " (printf CHANGED > $d) 2>/dev/null && echo wrote || echo refused;"
             " (printf X >> $d) 2>/dev/null && echo appended || echo refused;; esac; done'\n"
             "say linein(f) linein(f)\n");
  for (const char *link : {"", "--static"}) {
    pack_with_data(dir, {"lf.txt"}, link);
    process_result r = run_process({dir / "tool"});
    EXPECT_EQ(r.status, 0) << link;
    EXPECT_EQ(r.out, "one\nrefused\nrefused\none two\n") << link;
  }
}

}  // namespace
