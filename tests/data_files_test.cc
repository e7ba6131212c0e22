// End to end: data files packed with --data. The interpreter runs the program
// beside the real files, and the executable packed from the same files runs
// elsewhere, through a symbolic link, from another folder, with nothing
// beside it but a decoy of one name: the two must read the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_fixture.h"
#include "packing.h"
#include "process.h"

namespace {

TEST(DataFiles, ReadAsTheInterpreterReadsTheFilesBesideTheProgram) {
  temp_dir dir;
  write_data_sources(dir, data_reading_program('/'));
  mkdir((dir / "elsewhere").c_str(), 0755);
  process_options o;
  o.cwd = dir / "elsewhere";
  process_result regina = run_process({"regina", dir / "src/tool.rexx"}, o);
  ASSERT_EQ(regina.status, 0) << regina.err;
  regina.out = replace_all(regina.out, dir / "src/", "<here>/");

  for (const char *link : {"", "--static"}) {
    std::vector<std::string> build = {bindlet,    "build", dir / "src/tool.rexx",
                                      "--no-key", "-o",    dir / "built"};
    std::vector<std::string> data = data_options(dir);
    build.insert(build.end(), data.begin(), data.end());
    if (link[0] != '\0') build.push_back(link);
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    // Moved, reached through a link from another folder, and beside a file
    // of a packed name that is not the packed file.
    mkdir((dir / "moved").c_str(), 0755);
    mkdir((dir / "link").c_str(), 0755);
    ASSERT_EQ(rename((dir / "built").c_str(), (dir / "moved/tool").c_str()), 0);
    unlink((dir / "link/tool").c_str());
    ASSERT_EQ(symlink((dir / "moved/tool").c_str(), (dir / "link/tool").c_str()), 0);
    write_file(dir / "moved/lf.txt", "the file on disk\n");
    process_result packed = run_process({dir / "link/tool"}, o);
    EXPECT_EQ(packed.status, 0) << link;
    EXPECT_EQ(packed.err, regina.err) << link;
    EXPECT_EQ(replace_all(packed.out, dir / "moved/", "<here>/"), regina.out) << link;
    EXPECT_EQ(read_file(dir / "moved/lf.txt"), "the file on disk\n");
    unlink((dir / "moved/tool").c_str());
  }
}

// Writing a data file fails as writing a read-only file does, and writes
// nothing: neither into the executable's data nor onto the disk. The
// interpreter, run by a user who may not write the file (nobody, when the
// tests run as root, who may write any), tells what that is.
TEST(DataFiles, WritingIsRefusedAsForAReadOnlyFile) {
  temp_dir dir;
  write_data_writing_sources(dir, '/');
  process_result expected = run_process(as_user_bound_by_modes({"regina", dir / "src/tool.rexx"}));
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_EQ(read_file(dir / "src/lf.txt"), "one\ntwo\nthree\n");
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> build = {bindlet,    "build",     dir / "src/tool.rexx",
                                      "--no-key", "--data",    dir / "src/lf.txt",
                                      "-o",       dir / "tool"};
    if (link[0] != '\0') build.push_back(link);
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    process_result r = run_process({dir / "tool"});
    EXPECT_EQ(r.out, expected.out) << link;
    EXPECT_EQ(r.err, expected.err) << link;
    EXPECT_EQ(r.status, 0) << link;
    EXPECT_EQ(access((dir / "lf.txt").c_str(), F_OK), -1) << link;
  }
}

// The routine search never sees data, nor a stream function a routine: a
// data file named as a routine's file, in a folder of REGINA_MACROS, is no
// routine, with routines bundled or none, and the routines' folder gives the
// program nothing to read.
TEST(DataFiles, DataAndRoutinesStayApart) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  write_file(dir / "src/HELPER.rexx", "return 'the data file ran'\n");
  write_file(dir / "src/twice.rexx", "return arg(1) * 2\n");
  const std::string reads =
      "parse source . . me\nhere = left(me, lastpos('/', me))\n"
      "say c2x(charin(here'HELPER.rexx', 1, 6))\ncall helper\nsay 'rc' rc\n";
  struct {
    const char *what;
    std::string program;
    std::vector<std::string> routines;
    std::string out;
  } cases[] = {
      {"with a routine",
       "parse source . . me\nsay twice(2) '[' || charin(me'/TWICE.rexx', 1, 20) || ']'\n" + reads,
       {dir / "src/twice.rexx"},
       "4 []\n72657475726E\nrc 127\n"},
      {"without routines", reads, {}, "72657475726E\nrc 127\n"},
  };
  for (const auto &c : cases) {
    write_file(dir / "src/HELPER.rexx", "return 'the data file ran'\n");
    write_file(dir / "src/tool.rexx", c.program);
    std::vector<std::string> build = {bindlet,    "build",         dir / "src/tool.rexx",
                                      "--no-key", "--data",        dir / "src/HELPER.rexx",
                                      "-o",       dir / "src/tool"};
    build.insert(build.end(), c.routines.begin(), c.routines.end());
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    process_options o;
    o.env = {"REGINA_MACROS=" + (dir / "src"), "PATH=/usr/bin:/bin"};
    unlink((dir / "src/HELPER.rexx").c_str());
    process_result r = run_process({dir / "src/tool"}, o);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_NE(r.err.find("HELPER: not found"), std::string::npos) << c.what << r.err;
    unlink((dir / "src/tool").c_str());
  }
}

// Peak resident memory (KiB) of argv's run, as /usr/bin/time tells it.
long peak_kib(const std::vector<std::string> &argv) {
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M"};
  timed.insert(timed.end(), argv.begin(), argv.end());
  process_result r = run_process(timed);
  size_t last = r.err.find_last_not_of('\n');
  if (r.status != 0 || last == std::string::npos) return -1;
  return std::stol(r.err.substr(r.err.rfind('\n', last) + 1));
}

// A large file is expanded only when it is opened: a run that never opens
// it holds no more memory than the same program packed without it, and a
// run that reads it reads it whole.
TEST(DataFiles, NothingIsExpandedBeforeItIsOpened) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  std::string big;
  for (int i = 0; big.size() < 8 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  write_file(dir / "src/big.txt", big);
  write_file(dir / "src/tool.rexx",
             "parse source . . me\nhere = left(me, lastpos('/', me))\nparse arg read\n"
             "if read = 'read' then say length(charin(here'big.txt', 1, 9999999))\n"
             "say 'done'\n");
  process_result b = run_process({bindlet, "build", dir / "src/tool.rexx", "--no-key", "--data",
                                  dir / "src/big.txt", "-o", dir / "tool"});
  ASSERT_EQ(b.status, 0) << b.err;
  b = run_process({bindlet, "build", dir / "src/tool.rexx", "--no-key", "-o", dir / "plain"});
  ASSERT_EQ(b.status, 0) << b.err;
  long with = peak_kib({dir / "tool"}), without = peak_kib({dir / "plain"});
  ASSERT_GT(with, 0);
  ASSERT_GT(without, 0);
  // The file is 8 MiB; its executable's pages that hold it are never read.
  EXPECT_LT(with, without + 2048) << with << " KiB against " << without;
  process_result r = run_process({dir / "tool", "read"});
  EXPECT_EQ(r.out, std::to_string(big.size()) + "\ndone\n");
}

TEST(DataFiles, BadPathsAreRefused) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/one").c_str(), 0755);
  mkdir((dir / "other").c_str(), 0755);
  write_file(dir / "src/tool.rexx", "say 'tool'\n");
  write_file(dir / "src/twice.rexx", "return arg(1) * 2\n");
  write_file(dir / "src/one/a.txt", "a\n");
  write_file(dir / "other/b.txt", "b\n");
  // A sparse file of 4 GiB: refused from its size, before anything is read.
  int fd = open((dir / "src/huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4LL * 1024 * 1024 * 1024), 0);
  close(fd);
  struct {
    std::vector<std::string> data;
    std::string err;
  } cases[] = {
      {{dir / "src/missing.txt"},
       "bindlet: error: cannot pack the data '" + (dir / "src/missing.txt") +
           "': No such file or directory\n"},
      {{dir / "other/b.txt"},
       "bindlet: error: cannot pack the data '" + (dir / "other/b.txt") +
           "': it is not inside the program's folder '" + (dir / "src") +
           "', which data names are relative to\n"},
      {{dir / "src/tool.rexx"},
       "bindlet: error: cannot pack the data '" + (dir / "src/tool.rexx") +
           "': it is the program\n"},
      {{dir / "src"},
       "bindlet: error: cannot pack the data '" + (dir / "src") +
           "': it is the program's own folder, which holds the program: give the files or "
           "folders in it that are data\n"},
      {{dir / "src/twice.rexx"},
       "bindlet: error: cannot pack the data '" + (dir / "src/twice.rexx") +
           "': it is one of the program's routines\n"},
      {{dir / "src/one", dir / "src/one/a.txt"},
       "bindlet: error: cannot pack the data '" + (dir / "src/one/a.txt") +
           "': it gives the name 'one/a.txt', which '" + (dir / "src/one") + "/a.txt' gives too\n"},
      {{dir / "src/huge.bin"},
       "bindlet: error: cannot pack the data '" + (dir / "src/huge.bin") +
           "': it is larger than 2113929216 bytes, the most a data file holds\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {
        bindlet,    "build", dir / "src/tool.rexx", dir / "src/twice.rexx",
        "--no-key", "-o",    dir / "tool"};
    for (const std::string &d : c.data) argv.insert(argv.end(), {"--data", d});
    process_result r = run_process(argv);
    EXPECT_EQ(r.err, c.err) << c.data.back();
    EXPECT_EQ(r.status, 1) << c.data.back();
    EXPECT_EQ(access((dir / "tool").c_str(), F_OK), -1) << c.data.back();
  }
  process_result r = run_process(
      {bindlet, "build", dir / "src/tool.rexx", "--no-key", "--data", "", "-o", dir / "tool"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("option '--data' has an empty value"), std::string::npos) << r.err;
}

// The build's own files in a folder of data: the output is left out, so
// that a rebuild never packs the executable built before; the key file is
// refused, named as what it is.
TEST(DataFiles, TheOutputInAFolderOfDataIsLeftOutAndTheKeyFileRefused) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/d").c_str(), 0755);
  write_file(dir / "src/tool.rexx", "say 'tool'\n");
  write_file(dir / "src/d/a.txt", "a\n");
  const std::vector<std::string> build = {bindlet,    "build",          dir / "src/tool.rexx",
                                          "--no-key", "--data",         dir / "src/d",
                                          "-o",       dir / "src/d/app"};
  // Each rebuild packs the same: what inspect lists, and as many bytes (a
  // sanitized build names its temporary source folder, so not the same bytes).
  std::string first;
  size_t first_size = 0;
  for (int i = 0; i < 3; ++i) {
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    std::string listed = run_process({bindlet, "inspect", dir / "src/d/app"}).out;
    size_t size = read_file(dir / "src/d/app").size();
    if (i == 0) {
      first = listed;
      first_size = size;
    }
    EXPECT_EQ(listed, first) << "rebuild " << i;
    EXPECT_EQ(size, first_size) << "rebuild " << i;
  }
  process_result shown = run_process({bindlet, "inspect", dir / "src/d/app"});
  EXPECT_EQ(shown.out.find("data       d/app"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("data       d/a.txt, 2 bytes"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("d/app"), std::string::npos) << shown.out;

  // Named itself, the output is refused.
  std::vector<std::string> named = build;
  named.insert(named.end(), {"--data", dir / "src/d/app"});
  process_result r = run_process(named);
  EXPECT_EQ(r.err,
            "bindlet: error: cannot pack the data '" + dir / "src/d/app" + "': it is the output\n");
  EXPECT_EQ(r.status, 1);

  write_file(dir / "src/d/k.key", "a key of this test\n");
  r = run_process({bindlet, "build", dir / "src/tool.rexx", "--key-file", dir / "src/d/k.key",
                   "--data", dir / "src/d", "-o", dir / "keyed"});
  EXPECT_EQ(r.err, "bindlet: error: cannot pack the data '" + dir / "src/d/k.key" +
                       "': it is the key file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir / "keyed"));
}

// inspect lists each data file, and the disclosure prints none.
TEST(DataFiles, InspectListsThemAndTheDisclosureDoesNot) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  write_file(dir / "src/tool.rexx", "say 'tool'\n");
  write_file(dir / "src/words.txt", "secret words\n");
  write_file(dir / "k.txt", "the key of this test\n");
  process_result b =
      run_process({bindlet, "build", dir / "src/tool.rexx", "--key-file", dir / "k.txt", "--data",
                   dir / "src/words.txt", "-o", dir / "tool"});
  ASSERT_EQ(b.status, 0) << b.err;
  std::string real_sha = run_process({"sha256sum", dir / "src/words.txt"}).out.substr(0, 64);
  process_result text = run_process({bindlet, "inspect", dir / "tool"});
  EXPECT_NE(text.out.find("data       words.txt, 13 bytes, sha256 " + real_sha +
                          " (read in place of a file of that name beside the executable)\n"),
            std::string::npos)
      << text.out;
  process_result json = run_process({bindlet, "inspect", dir / "tool", "--json"});
  EXPECT_NE(json.out.find(", \"data\": [{\"name\": \"words.txt\", \"size\": 13, \"sha256\": \"" +
                          real_sha + "\"}], \"image\": null, "),
            std::string::npos)
      << json.out;
  process_result shown = run_process({dir / "tool", "--key=the key of this test"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.find("secret words"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("say 'tool'"), std::string::npos) << shown.out;
}

// Every spelling that the system takes for a packed file or folder reads as
// the interpreter reads the real one beside the program, with every stream
// function; a spelling that fails on disk fails alike. The interpreter runs
// as a user who may not write the files, which the packed program may not.
TEST(DataFiles, EverySpellingOfAFileOrFolderReadsAsOnDisk) {
  temp_dir dir;
  for (const char *folder : {"src", "src/rules", "src/rules/deep", "moved"})
    mkdir((dir / folder).c_str(), 0755);
  const std::string spellings =
      "lf.txt ./lf.txt .//lf.txt rules/../lf.txt lf.txt/ lf.txt/. lf.txt/x lf.txt/.. rules rules/ "
      "rules// rules/. "
      "./rules rules/deep/.. rules//a.rule rules/./a.rule rules/deep/../a.rule rules/deep//c.rule "
      "./rules/deep/c.rule rules/a.rule/ rules/nope/../a.rule rules/nope.rule nope/../lf.txt";
  write_file(
      dir / "src/tool.rexx",
      "parse source . . me\nhere = left(me, lastpos('/', me))\n"
      "l = '" +
          spellings +
          "'\n"
          "do i = 1 to words(l)\n"
          "  s = word(l, i); f = here || s\n"
          "  say s 'exists [' || stream(f, 'c', 'query exists') || '] size ['"
          " || stream(f, 'c', 'query size') || '] time' (stream(f, 'c', 'query datetime') <> '')"
          " (stream(f, 'c', 'query timestamp') <> '')\n"
          "  say s 'lines' lines(f) lines(f, 'C') 'chars' chars(f) '[' || linein(f) || ']'"
          " stream(f, 's') stream(f, 'd')\n"
          "  call stream f, 'c', 'close'\n"
          "  say s 'charin [' || c2x(charin(f, , 6)) || ']' stream(f, 's')\n"
          "  call stream f, 'c', 'close'\n"
          "  say s 'open' seek(f)\n"
          "  call stream f, 'c', 'close'\n"
          "  say s 'lineout' lineout(f, 'x') stream(f, 's')\n"
          "  call stream f, 'c', 'close'\n"
          "end\nexit\n"
          // A folder cannot be sought: a syntax error, told as it is.
          "seek: procedure\nsignal on syntax name unseekable\n"
          "return stream(arg(1), 'c', 'open read') stream(arg(1), 'c', 'seek 2 read')"
          " '[' || c2x(charin(arg(1), , 2)) || ']'\n"
          "unseekable: return 'syntax' condition('D')\n");
  write_file(dir / "src/lf.txt", "one\ntwo\n");
  write_file(dir / "src/rules/a.rule", "rule a\n");
  write_file(dir / "src/rules/deep/c.rule", "rule c\n");
  for (const char *file : {"src/lf.txt", "src/rules/a.rule", "src/rules/deep/c.rule"}) {
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, (dir / file).c_str(), times, 0);
    chmod((dir / file).c_str(), 0444);
  }
  chmod(dir.path.c_str(), 0755);
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> options = {"--no-key"};
    if (link[0] != '\0') options.push_back(link);
    process_result regina =
        run_process(as_user_bound_by_modes({interpreter_for(options), dir / "src/tool.rexx"}));
    ASSERT_EQ(regina.status, 0) << regina.err;
    std::vector<std::string> build = {
        bindlet,           "build", dir / "src/tool.rexx", "--data", dir / "src/lf.txt", "--data",
        dir / "src/rules", "-o",    dir / "moved/tool"};
    build.insert(build.end(), options.begin(), options.end());
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    process_result packed = run_process({dir / "moved/tool"});
    EXPECT_EQ(packed.status, 0) << link;
    EXPECT_EQ(packed.err, regina.err) << link;
    EXPECT_EQ(replace_all(packed.out, dir / "moved/", "<here>/"),
              replace_all(regina.out, dir / "src/", "<here>/"))
        << link;
    unlink((dir / "moved/tool").c_str());
  }
}

// regutil's file functions see a packed folder as the interpreter with
// regutil sees the real folder beside the program: SysFileTree lists it
// (with its folders, and into them), SysFileSearch searches a file of it
// and SysGetFileDateTime gives a file's time.
TEST(DataFiles, RegutilSeesAPackedFolderAsTheRealOne) {
  temp_dir dir;
  for (const char *folder : {"src", "src/rules", "src/rules/deep", "moved"})
    mkdir((dir / folder).c_str(), 0755);
  write_file(dir / "src/rules/a.rule", "alpha\nrule one\n");
  write_file(dir / "src/rules/b.rule", "beta\nrule two\n");
  write_file(dir / "src/rules/deep/c.rule", "deep rule\n");
  write_file(dir / "src/rules/note.txt", "x\n");
  for (const char *file :
       {"src/rules/a.rule", "src/rules/b.rule", "src/rules/deep/c.rule", "src/rules/note.txt"}) {
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, (dir / file).c_str(), times, 0);
  }
  const std::string listing =
      "call SysStemSort 'f.'\ndo i = 1 to f.0; say ' ' substr(f.i, length(here) + 1); end\n";
  write_file(dir / "src/tool.rexx",
             "parse source . . me\nhere = left(me, lastpos('/', me))\n"
             "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\ncall SysLoadFuncs\n"
             "say 'files' SysFileTree(here'rules/*.rule', 'f.', 'FO') f.0\n" +
                 listing + "say 'all' SysFileTree(here'rules/*', 'f.', 'SO') f.0\n" + listing +
                 "say 'folders' SysFileTree(here'rules/*', 'f.', 'DSO') f.0\n" + listing +
                 "say 'search' SysFileSearch('rule', here'rules/a.rule', 's.') s.0 s.1\n"
                 "say 'search' SysFileSearch('TWO', here'rules//b.rule', 's.', 'N') s.0 s.1\n"
                 "say 'nothing' SysFileSearch('nothing', here'rules/b.rule', 's.') s.0\n"
                 "say 'date' SysGetFileDateTime(here'rules/deep/../a.rule')\n");
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> options = {"--no-key"};
    if (link[0] != '\0') options.push_back(link);
    process_result regina = run_process({interpreter_for(options), dir / "src/tool.rexx"});
    ASSERT_EQ(regina.status, 0) << regina.err;
    ASSERT_NE(regina.out.find("files 0 2\n"), std::string::npos) << regina.out;
    std::vector<std::string> build = {bindlet,           "build", dir / "src/tool.rexx", "--data",
                                      dir / "src/rules", "-o",    dir / "moved/tool"};
    build.insert(build.end(), options.begin(), options.end());
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    process_result packed = run_process({dir / "moved/tool"});
    EXPECT_EQ(packed.status, 0) << link;
    EXPECT_EQ(packed.err, regina.err) << link;
    EXPECT_EQ(packed.out, regina.out) << link;
    unlink((dir / "moved/tool").c_str());
  }
}

}  // namespace
