// End to end: executables built with --precompile start from the tokenized
// image and behave as those built without it, which behave as the interpreter
// on the file; a damaged image is left aside and the program runs from its text.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "compare_runs.h"
#include "packing.h"
#include "process.h"

namespace {

const std::string image_magic = "bindlet image 3\n";
// The block's header: the magic, the lengths of the image, of the text and of
// the LZ4 block, the text's check and the CRC.
const size_t header_size = 36;

struct program_case {
  const char *what;
  const char *text;
  std::vector<std::string> args;
};

// Programs whose text the interpreter reads back while it runs (SOURCELINE,
// TRACE, the lines of error messages), and conditions that jump to labels.
const program_case programs[] = {
    {"source lines and trace",
     "/* lines */\n"
     "say sourceline() sourceline(1)\n"
     "trace r\n"
     "x = 2 * 3\n"
     "trace o\n"
     "say x\n"
     "exit 4\n",
     {}},
    {"arguments and parse source",
     "parse arg a, b\n"
     "parse source system how .\n"
     "say arg() '<'||a||'>' '<'||b||'>' system how\n"
     "parse version v\n"
     "say v\n",
     {"one", "two words", ""}},
    {"an error while running",
     "say 'before'\n"
     "call sub 0\n"
     "exit 0\n"
     "sub: procedure\n"
     "  parse arg n\n"
     "  say 10 / n\n"
     "  return\n",
     {}},
    {"signal on syntax",
     "signal on syntax\n"
     "interpret 'x = (1'\n"
     "exit 0\n"
     "syntax:\n"
     "  say 'syntax' rc sigl sourceline(sigl)\n"
     "  say condition('d')\n"
     "  exit 7\n",
     {}},
    {"routines, stems and loops",
     "total = 0\n"
     "do i = 1 to 10\n"
     "  s.i = square(i)\n"
     "  total = total + s.i\n"
     "end\n"
     "say total s.10 reverse('abc') words('a b c')\n"
     "select\n"
     "  when total > 100 then say 'large'\n"
     "  otherwise say 'small'\n"
     "end\n"
     "exit total // 256\n"
     "square: procedure\n"
     "  return arg(1) ** 2\n",
     {}},
};

// The 4-byte number at bytes[at], least significant byte first, as the
// block's header holds its lengths.
uint32_t u32_at(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// Where the image's block starts in the executable's bytes, and its size,
// from the header's own lengths; npos unless there is exactly one. The
// launcher's code holds the magic too, without a block after it.
size_t find_block(const std::string &exe, size_t *size) {
  size_t found = std::string::npos, count = 0;
  for (size_t at = exe.find(image_magic); at != std::string::npos;
       at = exe.find(image_magic, at + 1)) {
    if (at + header_size > exe.size()) break;
    uint32_t length = u32_at(exe, at + 16), compressed = u32_at(exe, at + 24);
    if (length == 0 || compressed == 0 || at + header_size + compressed > exe.size()) continue;
    found = at;
    *size = header_size + compressed;
    ++count;
  }
  return count == 1 ? found : std::string::npos;
}

void write_executable(const std::string &path, const std::string &bytes) {
  write_file(path, bytes);
  chmod(path.c_str(), 0755);
}

TEST(Precompile, RunsAsTheBuildWithoutItAndAsTheInterpreter) {
  for (const program_case &c : programs) {
    temp_dir dir;
    // Both builds run from the same path: the messages name the executable.
    std::string exe = pack_program(bindlet, dir, c.text, "prog");
    process_result plain = run_process(with_args({exe}, c.args));
    process_result regina = run_process(with_args({"regina", "-a", dir / "prog.rexx"}, c.args));
    EXPECT_EQ(plain.out, regina.out) << c.what;
    // After an error message the interpreter's status is its own.
    if (regina.err.empty()) {
      EXPECT_EQ(plain.status, regina.status) << c.what;
    }
    std::string without = read_file(exe);
    EXPECT_EQ(without.find(image_magic), std::string::npos) << c.what;

    pack_program(bindlet, dir, c.text, "prog", {"--no-key", "--precompile"});
    size_t size = 0;
    EXPECT_NE(find_block(read_file(exe), &size), std::string::npos) << c.what;
    expect_same_run(run_process(with_args({exe}, c.args)), plain, c.what);
  }
}

// The archive's interpreter is built without threads and says so in the
// version string that the image carries: the image of a --static build must
// be its own, or the executable would always run from its text. With the
// record's text damaged, only a start from the image runs.
TEST(Precompile, ALinkedStaticExecutableStartsFromItsImageToo) {
  temp_dir dir;
  const program_case &c = programs[0];
  std::string plain = pack_program(bindlet, dir, c.text, "plain", {"--no-key", "--static"});
  std::string pre =
      pack_program(bindlet, dir, c.text, "pre", {"--no-key", "--static", "--precompile"});
  size_t size = 0;
  EXPECT_NE(find_block(read_file(pre), &size), std::string::npos);
  process_result want = run_process({plain});
  expect_same_run(run_process({pre}), want, c.what);
  damage_record_text(bindlet, dir / "pre.rexx", {pre});
  if (HasFatalFailure()) return;
  expect_same_run(run_process({pre}), want, "record's text changed");
}

// Every byte of the image's block, changed in the executable itself: the
// program still runs, from its text, exactly as without an image.
TEST(Precompile, EveryOneByteChangeOfTheImageRunsTheProgramFromItsText) {
  temp_dir dir;
  const program_case &c = programs[0];
  process_result plain = run_process({pack_program(bindlet, dir, c.text, "plain")});
  std::string exe =
      read_file(pack_program(bindlet, dir, c.text, "pre", {"--no-key", "--precompile"}));
  size_t size = 0;
  size_t at = find_block(exe, &size);
  ASSERT_NE(at, std::string::npos);
  std::string changed_path = dir / "changed";
  // All 255 changes of each byte are the unit test's (precompiled_test.cc):
  // here one of each byte, and a second of each byte of the header.
  for (size_t i = 0; i < size; ++i) {
    for (unsigned char flip : {0xFF, 0x01}) {
      if (flip == 0x01 && i >= header_size) continue;
      std::string changed = exe;
      changed[at + i] = static_cast<char>(changed[at + i] ^ flip);
      write_executable(changed_path, changed);
      expect_same_run(run_process({changed_path}), plain,
                      "byte " + std::to_string(i) + " of " + std::to_string(size) + " ^ " +
                          std::to_string(flip));
      if (HasFailure()) return;
    }
  }
}

// The block of another program of the same length, copied over the
// executable's own: the executable runs its own program, from its text, as
// inspect and the disclosure describe it, never the other.
TEST(Precompile, TheBlockOfAnotherProgramRunsNothingOfIt) {
  temp_dir dir;
  const std::string own = programs[0].text;
  std::string exe = read_file(pack_program(bindlet, dir, own, "own", {"--no-key", "--precompile"}));
  size_t size = 0, at = find_block(exe, &size);
  ASSERT_NE(at, std::string::npos);
  // Another program of the same length whose block has the same size.
  std::string other, other_exe;
  size_t other_size = 0, other_at = std::string::npos;
  for (char digit = '4'; digit <= '9' && other_size != size; ++digit) {
    other = own;
    other.replace(other.find("2 * 3"), 5, std::string("2 * ") + digit);
    other_exe = read_file(pack_program(bindlet, dir, other, "other", {"--no-key", "--precompile"}));
    other_at = find_block(other_exe, &other_size);
    ASSERT_NE(other_at, std::string::npos);
  }
  ASSERT_EQ(other_size, size) << "no other program's block of the same size";
  ASSERT_EQ(other.size(), own.size());
  exe.replace(at, size, other_exe.substr(other_at, size));
  write_executable(dir / "swapped", exe);
  process_result want = run_process({pack_program(bindlet, dir, own, "plain")});
  process_result got = run_process({dir / "swapped"});
  expect_same_run(got, want, "the other program's block");
  EXPECT_NE(got.out, run_process({dir / "other"}).out);
}

// The tokenizer of a --static image runs where the executable goes, not in
// the folder of temporary files, which may let nothing run from it.
TEST(Precompile, AStaticImageIsMadeWhereTheTemporaryFolderRunsNothing) {
  temp_dir dir;
  run_process({"mkdir", dir / "tmp"});
  const program_case &c = programs[0];
  write_file(dir / "pre.rexx", c.text);
  process_result r =
      run_process({"unshare", "-m", "sh", "-c",
                   "mount -t tmpfs -o noexec none \"$0\" || exit 99; TMPDIR=\"$0\" exec \"$@\"",
                   dir / "tmp", bindlet, "build", dir / "pre.rexx", "-o", dir / "pre", "--no-key",
                   "--static", "--precompile"});
  if (r.status == 99 || r.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no private mount namespace here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  process_result want = run_process({dir / "pre"});
  damage_record_text(bindlet, dir / "pre.rexx", {dir / "pre"});
  if (HasFatalFailure()) return;
  expect_same_run(run_process({dir / "pre"}), want, "record's text changed");
}

// An output's folder that does not exist is told as without the option.
TEST(Precompile, AMissingOutputFolderIsToldAsWithoutIt) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 1\n");
  std::vector<std::string> argv = {bindlet,        "build",    dir / "p.rexx", "-o",
                                   dir / "none/p", "--no-key", "--static"};
  process_result without = run_process(argv);
  argv.push_back("--precompile");
  process_result with = run_process(argv);
  EXPECT_NE(without.status, 0);
  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(with.err, without.err);
}

// bindlet inspect tells the image's sizes as its block's header has them;
// an executable built without the option has none.
TEST(Precompile, InspectTellsTheImage) {
  temp_dir dir;
  const program_case &c = programs[0];
  std::string pre = pack_program(bindlet, dir, c.text, "pre", {"--no-key", "--precompile"});
  std::string exe = read_file(pre);
  size_t size = 0;
  size_t at = find_block(exe, &size);
  ASSERT_NE(at, std::string::npos);
  uint32_t length = u32_at(exe, at + 16);
  process_result r = run_process({bindlet, "inspect", pre});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nimage      tokenized, " + std::to_string(length) + " bytes, " +
                       std::to_string(size) + " in the executable\n"),
            std::string::npos)
      << r.out;
  std::string plain = pack_program(bindlet, dir, c.text, "plain");
  EXPECT_NE(run_process({bindlet, "inspect", plain}).out.find("\nimage      none\n"),
            std::string::npos);
}

// A start from the image takes the text from the block too: with one
// character of the record's text changed, the build without the option fails
// and the one with it runs as before.
TEST(Precompile, AStartFromTheImageNeedsNotTheRecordsText) {
  temp_dir dir;
  const program_case &c = programs[0];
  std::string plain = pack_program(bindlet, dir, c.text, "plain");
  std::string pre = pack_program(bindlet, dir, c.text, "pre", {"--no-key", "--precompile"});
  process_result want = run_process({pre});
  damage_record_text(bindlet, dir / "pre.rexx", {plain, pre});
  if (HasFatalFailure()) return;
  process_result damaged = run_process({plain});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err, want.err);
  expect_same_run(run_process({pre}), want, "record's text changed");
}

TEST(Precompile, DisclosurePrintsTheSourceAsWithout) {
  temp_dir dir;
  write_file(dir / "k.txt", "a key of some length\n");
  const program_case &c = programs[0];
  std::string plain = pack_program(bindlet, dir, c.text, "plain", {"--key-file", dir / "k.txt"});
  std::string pre =
      pack_program(bindlet, dir, c.text, "pre", {"--key-file", dir / "k.txt", "--precompile"});
  process_result shown = run_process({pre, "--key=a key of some length"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find(c.text), std::string::npos);
  expect_same_run(shown, run_process({plain, "--key=a key of some length"}), "disclosure");
}

TEST(Precompile, AProgramWithoutAClauseBuildsAndRunsNothing) {
  temp_dir dir;
  for (const char *text : {"", "/* nothing */\n", "\n\n;\n"}) {
    std::string exe = pack_program(bindlet, dir, text, "empty", {"--no-key", "--precompile"});
    process_result r = run_process({exe});
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_EQ(r.out + r.err, "") << text;
  }
}

// With --no-check a program with a syntax error is packed, without an image,
// and runs as built without --precompile: the interpreter reports the error.
TEST(Precompile, AProgramPackedUncheckedWithASyntaxErrorRunsFromItsText) {
  temp_dir dir;
  const std::string text = "say 'before'\nsay 1 +\n";
  write_file(dir / "bad.rexx", text);
  process_result r = run_process({bindlet, "build", dir / "bad.rexx", "-o", dir / "bad", "--no-key",
                                  "--no-check", "--precompile"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("bindlet: warning: the program '" + dir / "bad.rexx" +
                            "' is packed without a tokenized image: ",
                        0),
            0u)
      << r.err;
  size_t size = 0;
  EXPECT_EQ(find_block(read_file(dir / "bad"), &size), std::string::npos);
  process_result pre = run_process({dir / "bad"});
  pack_program(bindlet, dir, text, "bad", {"--no-key", "--no-check"});
  process_result plain = run_process({dir / "bad"});
  EXPECT_NE(plain.err, "");
  expect_same_run(pre, plain, "syntax error");
}

// For every target that qemu-user runs: not for Windows. record takes it too.
TEST(Precompile, GoesWithBuildAndRecordButNotWithWindows) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 1\n");
  process_result r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key",
                                  "--precompile", "--target", "windows-x64"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "bindlet: error: --precompile has the target's interpreter make the image under "
            "qemu-user, which does not run windows-x64 executables: it cannot go with --target "
            "windows-x64 (bindlet build --help)\n");
  EXPECT_FALSE(file_exists(dir / "p"));
  // record writes the record with its image, as build compiles it.
  for (const std::vector<std::string> &link :
       {std::vector<std::string>{}, std::vector<std::string>{"--static"}}) {
    std::vector<std::string> argv = {bindlet,      "record",   dir / "p.rexx", "-o",
                                     dir / "p.cc", "--no-key", "--precompile"};
    argv.insert(argv.end(), link.begin(), link.end());
    r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir / "p.cc").find("precompiled_record[]"), std::string::npos);
  }
}

}  // namespace
