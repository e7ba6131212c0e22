// Unit tests of the interception: what the routine search is told and served,
// and that nothing else is, with the C library's functions replaced by
// recorders.
#include "memory_files.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os.h"

namespace {

std::vector<std::string> real_calls;
const char *macros_value;    // what the real REGINA_MACROS is; null when unset
const char *suffixes_value;  // and REGINA_SUFFIXES
const char *path_value;      // and PATH

char *fake_getenv(const char *name) {
  real_calls.push_back(std::string("getenv ") + name);
  if (strcmp(name, "REGINA_MACROS") == 0) return const_cast<char *>(macros_value);
  if (strcmp(name, "REGINA_SUFFIXES") == 0) return const_cast<char *>(suffixes_value);
  if (strcmp(name, "PATH") == 0) return const_cast<char *>(path_value);
  return const_cast<char *>("real");
}

FILE *fake_fopen(const char *path, const char *mode) {
  real_calls.push_back(std::string("fopen ") + path + " " + mode);
  errno = ENOTDIR;
  return nullptr;
}

char resolved_by_fake[] = "<real>";
char *fake_realpath(const char *path, char *) {
  real_calls.push_back(std::string("realpath ") + path);
  return resolved_by_fake;
}

const char hello_text[] = "say 'hello'\n";

bool lookup(const char *name, const char **text, size_t *length) {
  if (strcmp(name, "HELLO.rexx") == 0) {
    *text = hello_text;
    *length = sizeof hello_text - 1;
    return true;
  }
  if (strcmp(name, "EMPTY") == 0) {
    *text = "";
    *length = 0;
    return true;
  }
  return false;
}

std::string read_all(FILE *f) {
  std::string out;
  int c;
  while ((c = fgetc(f)) != EOF) out += static_cast<char>(c);
  fclose(f);
  return out;
}

// The two reads by which a routine search begins.
std::string begin_search() {
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  char *value = served_getenv("REGINA_MACROS", fake_getenv);
  return value == nullptr ? "<unset>" : value;
}

class MemoryFiles : public testing::Test {
 protected:
  void SetUp() override {
    real_calls.clear();
    macros_value = nullptr;
    suffixes_value = nullptr;
    path_value = "/bin";
    ASSERT_TRUE(serve_memory_files("/opt/app/run", lookup));
  }
  void TearDown() override { stop_serving_memory_files(); }
};

TEST_F(MemoryFiles, TheSearchSeesTheFolderFirstInRegina_Macros) {
  struct {
    const char *real;
    std::string seen;
  } cases[] = {
      {nullptr, "/opt/app/run"},
      // An empty value names no folder; "folder:" would name the current one.
      {"", "/opt/app/run"},
      {"/lib/rexx", "/opt/app/run:/lib/rexx"},
      {":/a::/b", "/opt/app/run::/a::/b"},
  };
  for (const auto &c : cases) {
    macros_value = c.real;
    EXPECT_EQ(begin_search(), c.seen) << (c.real ? c.real : "unset");
  }
}

TEST_F(MemoryFiles, OtherReadsOfTheEnvironmentGetTheRealValue) {
  macros_value = "/lib/rexx";
  // Not right after REGINA_SUFFIXES: VALUE('REGINA_MACROS',, 'ENVIRONMENT').
  EXPECT_STREQ(served_getenv("REGINA_MACROS", fake_getenv), "/lib/rexx");
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  EXPECT_STREQ(served_getenv("PATH", fake_getenv), "/bin");
  EXPECT_STREQ(served_getenv("REGINA_MACROS", fake_getenv), "/lib/rexx");
  stop_serving_memory_files();
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  EXPECT_STREQ(served_getenv("REGINA_MACROS", fake_getenv), "/lib/rexx");
}

TEST_F(MemoryFiles, TheSearchOpensTheFilesOfTheFolderFromMemory) {
  begin_search();
  real_calls.clear();
  // Its candidates in the folder, in the order it tries them.
  errno = 0;
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO", "rb", fake_fopen), nullptr);
  EXPECT_EQ(errno, ENOENT);
  FILE *f = served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  // Its full path is the path it opened.
  char resolved[PATH_MAX];
  EXPECT_EQ(served_realpath("/opt/app/run/HELLO.rexx", resolved, fake_realpath), resolved);
  EXPECT_STREQ(resolved, "/opt/app/run/HELLO.rexx");
  EXPECT_EQ(read_all(f), hello_text);
  EXPECT_EQ(real_calls, std::vector<std::string>{});
  // Once: the same path again is the disk's.
  EXPECT_EQ(served_realpath("/opt/app/run/HELLO.rexx", resolved, fake_realpath), resolved_by_fake);
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls, (std::vector<std::string>{"realpath /opt/app/run/HELLO.rexx",
                                                  "fopen /opt/app/run/HELLO.rexx rb"}));
  // An empty file is there, and empty.
  begin_search();
  f = served_fopen("/opt/app/run/EMPTY", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "");
}

// call '': the interpreter tries the folder itself, then it with each
// suffix, which the served folder answers with nothing; the folders after
// it are the disk's, and a file beside the executable is never read.
TEST_F(MemoryFiles, AnEmptyNameFindsNothingInTheFolder) {
  macros_value = "/lib/rexx";
  begin_search();
  real_calls.clear();
  for (const char *path : {"/opt/app/run", "/opt/app/run.rexx", "/opt/app/run.rex",
                           "/opt/app/run.cmd", "/opt/app/run.rx"}) {
    errno = 0;
    EXPECT_EQ(served_fopen(path, "rb", fake_fopen), nullptr) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  EXPECT_EQ(real_calls, std::vector<std::string>{});
  // The next folder's candidates reach the disk, the folder first.
  EXPECT_EQ(served_fopen("/lib/rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen("/lib/rexx.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls,
            (std::vector<std::string>{"fopen /lib/rexx rb", "fopen /lib/rexx.rexx rb"}));
}

TEST_F(MemoryFiles, NothingIsServedOutsideTheSearchOrItsFolder) {
  const char *path = "/opt/app/run/HELLO.rexx";
  // A stream function's open: no search has begun.
  EXPECT_EQ(served_fopen(path, "rb", fake_fopen), nullptr);
  // The search has moved on to another folder.
  begin_search();
  EXPECT_EQ(served_fopen("/lib/rexx/HELLO", "rb", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen(path, "rb", fake_fopen), nullptr);
  // Or to another variable (PATH, after the current folder).
  begin_search();
  served_getenv("PATH", fake_getenv);
  EXPECT_EQ(served_fopen(path, "rb", fake_fopen), nullptr);
  // A folder whose name starts like the served one is another folder; an
  // open for writing is never served.
  begin_search();
  EXPECT_EQ(served_fopen("/opt/app/run2/HELLO.rexx", "rb", fake_fopen), nullptr);
  begin_search();
  errno = 0;
  EXPECT_EQ(served_fopen(path, "r+b", fake_fopen), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Before a file has been served, its full path is the disk's.
  EXPECT_EQ(served_realpath(path, nullptr, fake_realpath), resolved_by_fake);
  const std::string search[] = {"getenv REGINA_SUFFIXES", "getenv REGINA_MACROS"};
  std::vector<std::string> expected = {"fopen /opt/app/run/HELLO.rexx rb"};
  expected.insert(expected.end(), search, search + 2);
  expected.push_back("fopen /lib/rexx/HELLO rb");
  expected.push_back("fopen /opt/app/run/HELLO.rexx rb");
  expected.insert(expected.end(), search, search + 2);
  expected.push_back("getenv PATH");
  expected.push_back("fopen /opt/app/run/HELLO.rexx rb");
  expected.insert(expected.end(), search, search + 2);
  expected.push_back("fopen /opt/app/run2/HELLO.rexx rb");
  expected.insert(expected.end(), search, search + 2);
  expected.push_back("realpath /opt/app/run/HELLO.rexx");
  EXPECT_EQ(real_calls, expected);
}

}  // namespace

// The search of a name that holds a folder tries that path alone and with
// each suffix, and nothing else: once it is over, nothing of it is left.
TEST_F(MemoryFiles, ANameWithAFolderIsSearchedAsItIsWritten) {
  const char *const tried[] = {"./nosuch", "./nosuch.rexx", "./nosuch.rex", "./nosuch.cmd",
                               "./nosuch.rx"};
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  for (const char *path : tried) EXPECT_EQ(served_fopen(path, "rb", fake_fopen), nullptr) << path;
  macros_value = "/lib/rexx";
  // The program's own read, and its open of a routine's path in the folder.
  EXPECT_STREQ(served_getenv("REGINA_MACROS", fake_getenv), "/lib/rexx");
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  // A search for a name that the served folder's path gives is served there,
  // with REGINA_SUFFIXES's own suffixes before the interpreter's.
  suffixes_value = ".mac, rexx";
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  real_calls.clear();
  errno = 0;
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO", "rb", fake_fopen), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.mac", "rb", fake_fopen), nullptr);
  FILE *f = served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), hello_text);
  char *full = served_realpath("/opt/app/run/HELLO.rexx", nullptr, fake_realpath);
  EXPECT_STREQ(full, "/opt/app/run/HELLO.rexx");
  free(full);
  EXPECT_EQ(real_calls, std::vector<std::string>{});
  // Named with its suffix, the file alone is tried: the next open is the
  // program's, and reaches the disk.
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  EXPECT_EQ(served_fopen("/opt/app/run/NOSUCH.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls.back(), "fopen /opt/app/run/HELLO.rexx rb");
}

// The search goes through REGINA_MACROS, the current folder and PATH, each
// candidate in turn; the first open that is not the next candidate is the
// program's own, and is never served.
TEST_F(MemoryFiles, TheSearchIsFollowedCandidateByCandidate) {
  macros_value = "/lib/rexx";
  path_value = "/usr/bin";
  std::vector<std::string> tried;
  for (const char *folder : {"/opt/app/run", "/lib/rexx", ".", "PATH", "/usr/bin"}) {
    if (strcmp(folder, ".") == 0 && geteuid() == 0) continue;  // not a superuser's search
    std::string f = folder;
    if (f == "PATH") {
      tried.push_back(f);
      continue;
    }
    if (f != "/usr/bin") tried.push_back(f + "/NOSUCH");
    for (const char *s : {".rexx", ".rex", ".cmd", ".rx"}) tried.push_back(f + "/NOSUCH" + s);
  }
  begin_search();
  for (const std::string &path : tried) {
    if (path == "PATH") {
      EXPECT_STREQ(served_getenv("PATH", fake_getenv), "/usr/bin");
    } else {
      errno = 0;
      EXPECT_EQ(served_fopen(path.c_str(), "rb", fake_fopen), nullptr) << path;
      EXPECT_EQ(errno, path.compare(0, 13, "/opt/app/run/") == 0 ? ENOENT : ENOTDIR) << path;
    }
  }
  // Over: the folder's files are the disk's again.
  real_calls.clear();
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls, std::vector<std::string>{"fopen /opt/app/run/HELLO.rexx rb"});

  // An open out of turn ends the search: the served folder's next candidate
  // after it is not served.
  begin_search();
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO", "rb", fake_fopen), nullptr);
  real_calls.clear();
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rex", "rb", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls, (std::vector<std::string>{"fopen /opt/app/run/HELLO.rex rb",
                                                  "fopen /opt/app/run/HELLO.rexx rb"}));
}

// A read that the interpreter's environment exit announced is the program's:
// REGINA_SUFFIXES then begins no search, and the open after it is the disk's.
TEST_F(MemoryFiles, TheProgramsOwnReadsBeginNoSearch) {
  expect_program_environment_read();
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  real_calls.clear();
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  expect_program_environment_read();
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  served_getenv("REGINA_MACROS", fake_getenv);
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls,
            (std::vector<std::string>{"fopen /opt/app/run/HELLO.rexx rb", "getenv REGINA_SUFFIXES",
                                      "getenv REGINA_MACROS", "fopen /opt/app/run/HELLO.rexx rb"}));
  // The search's own reads, unannounced, still begin one.
  begin_search();
  FILE *f = served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  fclose(f);
}

// The program itself, read as a file under the executable's path, which is
// the served folder's name too: the first open of that path for reading is
// its text, even within a search begun, and the full path then asked for is
// the path; once, and nothing else is served it.
TEST_F(MemoryFiles, TheProgramIsServedOnceAsTheFileOfItsPath) {
  const std::string text = "say 'the program'\n";
  const size_t size = 3 * 4096;
  char *pages = os_new_pages(size);
  ASSERT_NE(pages, nullptr);
  memcpy(pages, text.data(), text.size());
  ASSERT_TRUE(serve_program_file("/opt/app/run", pages, text.size(), size));
  EXPECT_EQ(served_fopen("/opt/app/run", "wb", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen("/opt/app/run", "r+", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen("/opt/app/run.rexx", "rb", fake_fopen), nullptr);
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  FILE *f = served_fopen("/opt/app/run", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  char resolved[PATH_MAX];
  EXPECT_EQ(served_realpath("/opt/app/run", resolved, fake_realpath), resolved);
  EXPECT_STREQ(resolved, "/opt/app/run");
  EXPECT_EQ(read_all(f), text);
  EXPECT_EQ(served_fopen("/opt/app/run", "rb", fake_fopen), nullptr);
  EXPECT_EQ(served_realpath("/opt/app/run", resolved, fake_realpath), resolved_by_fake);
  EXPECT_EQ(real_calls,
            (std::vector<std::string>{"fopen /opt/app/run wb", "fopen /opt/app/run r+",
                                      "fopen /opt/app/run.rexx rb", "getenv REGINA_SUFFIXES",
                                      "fopen /opt/app/run rb", "realpath /opt/app/run"}));
  // A full path asked of another name in between is not the program's.
  pages = os_new_pages(size);
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(serve_program_file("/opt/app/run", pages, 0, size));
  f = served_fopen("/opt/app/run", "r", fake_fopen);
  ASSERT_NE(f, nullptr);
  real_calls.clear();
  EXPECT_EQ(served_realpath("/opt/app", resolved, fake_realpath), resolved_by_fake);
  EXPECT_EQ(served_realpath("/opt/app/run", resolved, fake_realpath), resolved_by_fake);
  EXPECT_EQ(read_all(f), "");
  // Opened and left open, as an error in the program leaves it: the end of
  // the serving closes it.
  pages = os_new_pages(size);
  ASSERT_NE(pages, nullptr);
  memcpy(pages, text.data(), text.size());
  ASSERT_TRUE(serve_program_file("/opt/app/run", pages, text.size(), size));
  f = served_fopen("/opt/app/run", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(getc(f), 's');
  stop_serving_program_file();
  // Ended before the open: the disk's.
  pages = os_new_pages(size);
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(serve_program_file("/opt/app/run", pages, text.size(), size));
  stop_serving_program_file();
  EXPECT_EQ(served_fopen("/opt/app/run", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls, (std::vector<std::string>{"realpath /opt/app", "realpath /opt/app/run",
                                                  "fopen /opt/app/run rb"}));
}

// A name too long for the served folder skips it, as the interpreter does:
// the search goes on in the next folder, and nothing is served.
TEST_F(MemoryFiles, ANameTooLongForTheFolderSkipsIt) {
  macros_value = "/l";
  std::string name(PATH_MAX - 4, 'A');
  begin_search();
  real_calls.clear();
  EXPECT_EQ(served_fopen(("/l/" + name).c_str(), "rb", fake_fopen), nullptr);
  ASSERT_EQ(real_calls.size(), 1u);
  // Its suffixes do not fit either: the next open is the program's.
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls.size(), 2u);
}

// The data folder's files, as the data lookup knows them.
const char words_text[] = "alpha\nbeta\n";
std::vector<int> opened_data;

const char *const data_names[] = {"words.txt", "HELLO.rexx", "rules/a.rule", "rules/deep/b.rule"};

// As the launcher's lookup: a file by its name, a folder by the names in it.
bool data_lookup(const char *name, memory_data_file *file, char *canonical) {
  size_t n = strlen(name);
  for (int i = 0; i < 4; ++i) {
    const char *packed = data_names[i];
    bool is_file = strcmp(name, packed) == 0;
    if (!is_file && (strncmp(packed, name, n) != 0 || packed[n] != '/')) continue;
    *file = {is_file ? i : -1, !is_file, is_file ? sizeof words_text - 1 : 4096, 1700000000};
    if (canonical != nullptr) memcpy(canonical, name, n + 1);
    return true;
  }
  return false;
}

FILE *data_open(int index) {
  opened_data.push_back(index);
  return fmemopen(const_cast<char *>(words_text), sizeof words_text - 1, "r");
}

int fake_stat(const char *path, struct stat *) {
  real_calls.push_back(std::string("stat ") + path);
  errno = ENOENT;
  return -1;
}

class MemoryData : public MemoryFiles {
 protected:
  void SetUp() override {
    MemoryFiles::SetUp();
    opened_data.clear();
    // The data folder is the routines' folder's: the executable's own.
    ASSERT_TRUE(serve_memory_data("/opt/app/", data_lookup, data_open));
  }
  void TearDown() override {
    stop_serving_memory_data();
    MemoryFiles::TearDown();
  }
};

TEST_F(MemoryData, TheProgramsOwnCallsReadTheDataForReadingOnly) {
  FILE *f = served_fopen("/opt/app/words.txt", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), words_text);
  struct stat st;
  ASSERT_EQ(served_stat("/opt/app/words.txt", &st, fake_stat), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof words_text - 1));
  EXPECT_EQ(st.st_mtime, 1700000000);
  char resolved[PATH_MAX];
  EXPECT_EQ(served_realpath("/opt/app/words.txt", resolved, fake_realpath), resolved);
  EXPECT_STREQ(resolved, "/opt/app/words.txt");
  // Writing fails as for a read-only file, and reaches nothing.
  for (const char *mode : {"r+b", "wb", "w+b", "ab", "a"}) {
    errno = 0;
    EXPECT_EQ(served_fopen("/opt/app/words.txt", mode, fake_fopen), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  // Other names, other folders and a name in a sub-folder of the data folder
  // that no file has reach the disk.
  for (const char *path : {"/opt/app/other.txt", "/opt/words.txt", "/opt/app/x/words.txt",
                           "words.txt", "/opt/app/words.txt2"}) {
    EXPECT_EQ(served_fopen(path, "rb", fake_fopen), nullptr) << path;
    EXPECT_EQ(served_stat(path, &st, fake_stat), -1) << path;
  }
  EXPECT_EQ(opened_data, std::vector<int>{0});
  EXPECT_EQ(real_calls.size(), 10u);
}

// Each spelling of a data file or folder comes to what the system would
// resolve it to were the files on disk: the program's stat, full path and
// open of it; a spelling through a data file fails as on disk, and one that
// only the disk can tell of reaches it.
TEST_F(MemoryData, EverySpellingComesToWhatTheSystemWouldResolve) {
  struct {
    const char *path;
    const char *full;  // the full path served; "" for a failure, null for the disk's answer
    bool folder;
  } cases[] = {
      {"/opt/app/words.txt", "/opt/app/words.txt", false},
      {"/opt/app//words.txt", "/opt/app/words.txt", false},
      {"//opt/app/./words.txt", "/opt/app/words.txt", false},
      {"/opt/app/rules/../words.txt", "/opt/app/words.txt", false},
      {"/opt/other/../app/words.txt", "/opt/app/words.txt", false},
      {"/../opt/app/words.txt", "/opt/app/words.txt", false},
      {"/opt/app/rules/deep/../a.rule", "/opt/app/rules/a.rule", false},
      {"/opt/app/rules//deep/b.rule", "/opt/app/rules/deep/b.rule", false},
      {"/opt/app/rules", "/opt/app/rules", true},
      {"/opt/app/rules/", "/opt/app/rules", true},
      {"/opt/app/rules/deep/.", "/opt/app/rules/deep", true},
      {"/opt/app/./rules/deep/..", "/opt/app/rules", true},
      {"/opt/app/words.txt/", "", false},
      {"/opt/app/words.txt/.", "", false},
      {"/opt/app/words.txt/..", "", false},
      {"/opt/app/rules/a.rule/x", "", false},
      {"/opt/app/nope/../words.txt", nullptr, false},
      {"/opt/app/rules/nope.rule", nullptr, false},
      {"/opt/app/", nullptr, false},
      {"/opt/app/../app", nullptr, false},
      {"opt/app/words.txt", nullptr, false},
  };
  for (const auto &c : cases) {
    real_calls.clear();
    struct stat st;
    errno = 0;
    int rc = served_stat(c.path, &st, fake_stat);
    int stat_error = errno;
    char resolved[PATH_MAX];
    errno = 0;
    char *full = served_realpath(c.path, resolved, fake_realpath);
    int full_error = errno;
    errno = 0;
    FILE *f = served_fopen(c.path, "rb", fake_fopen);
    int open_error = errno;
    if (c.full == nullptr) {
      EXPECT_EQ(real_calls.size(), 3u) << c.path;
      continue;
    }
    if (c.folder) {
      // A folder opens as the data folder on disk does.
      EXPECT_EQ(real_calls, std::vector<std::string>{"fopen /opt/app/ rb"}) << c.path;
    } else {
      EXPECT_TRUE(real_calls.empty()) << c.path;
    }
    if (c.full[0] == '\0') {
      EXPECT_EQ(rc, -1) << c.path;
      EXPECT_EQ(stat_error, ENOTDIR) << c.path;
      EXPECT_EQ(full, nullptr) << c.path;
      EXPECT_EQ(full_error, ENOTDIR) << c.path;
      EXPECT_EQ(f, nullptr) << c.path;
      EXPECT_EQ(open_error, ENOTDIR) << c.path;
      continue;
    }
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(S_ISDIR(st.st_mode), c.folder) << c.path;
    EXPECT_EQ(full, resolved) << c.path;
    EXPECT_STREQ(resolved, c.full) << c.path;
    if (!c.folder) {
      ASSERT_NE(f, nullptr) << c.path;
      EXPECT_EQ(read_all(f), words_text) << c.path;
    }
  }
}

// The search never sees data: a candidate of the search that is a data
// file's path reaches the disk, while the same path opened once the search
// is over is the data file.
TEST_F(MemoryData, TheRoutineSearchNeverSeesData) {
  macros_value = "/opt/app";
  begin_search();
  EXPECT_EQ(served_fopen("/opt/app/run/HELLO", "rb", fake_fopen), nullptr);
  FILE *routine = served_fopen("/opt/app/run/HELLO.rexx", "rb", fake_fopen);
  ASSERT_NE(routine, nullptr);
  EXPECT_EQ(read_all(routine), hello_text);
  // Again, with the routine's folder's file missing: the next folder is the
  // data's.
  begin_search();
  real_calls.clear();
  EXPECT_EQ(served_fopen("/opt/app/run/NOSUCH.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(served_fopen("/opt/app/NOSUCH.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(real_calls, std::vector<std::string>{"fopen /opt/app/NOSUCH.rexx rb"});
  // A call by a name holding the data file's path: the search's open reaches
  // the disk, not the data.
  served_getenv("REGINA_SUFFIXES", fake_getenv);
  EXPECT_EQ(served_fopen("/opt/app/HELLO.rexx", "rb", fake_fopen), nullptr);
  EXPECT_EQ(opened_data, std::vector<int>{});
  // Over: the program's open of the same path is the data file.
  FILE *f = served_fopen("/opt/app/HELLO.rexx", "rb", fake_fopen);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(opened_data, std::vector<int>{1});
}
