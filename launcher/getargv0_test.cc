// Unit tests of Bindlet_GetArgv0 with the operating-system query replaced.
#include "getargv0.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "os.h"

namespace {

long failing_query(char *, size_t) { return -1; }

std::string long_path;
// Reports a path that doesn't fit by returning size itself, which makes Bindlet_GetArgv0 retry
// with a buffer twice as large.
long long_path_query(char *buf, size_t size) {
  if (long_path.size() + 1 > size) return static_cast<long>(size);
  memcpy(buf, long_path.c_str(), long_path.size() + 1);
  return static_cast<long>(long_path.size());
}

// The query pointer is global, so the destructor puts the system's query back even when a failed
// ASSERT leaves the test early.
struct query_guard {
  explicit query_guard(exe_path_query q) { bindlet_exe_path_query = q; }
  ~query_guard() { bindlet_exe_path_query = os_executable_path; }
};

TEST(GetArgv0, WithoutTheQueryOnlyAbsoluteArgv0IsKept) {
  query_guard guard(failing_query);
  const char *kept[] = {"/usr/bin/prog", "/",    "\\\\server\\share\\prog", "\\\\",
                        "C:\\prog",      "z:\\", "c:\\dir\\prog.exe"};
  for (const char *s : kept) {
    std::string copy = s;
    EXPECT_EQ(Bindlet_GetArgv0(&copy[0]), &copy[0]) << s;
  }
  // A drive letter counts only with a backslash after its colon, and a lone leading backslash is
  // not enough. The byte 0xc4 is no letter in the C locale.
  const char *refused[] = {"C:/prog", "\\prog", "prog",     "dir/prog", "./prog",     "",
                           "C",       "C:",     "1:\\prog", ":\\prog",  "\xc4:\\prog"};
  for (const char *s : refused) {
    std::string copy = s;
    EXPECT_EQ(Bindlet_GetArgv0(&copy[0]), nullptr) << s;
  }
  EXPECT_EQ(Bindlet_GetArgv0(nullptr), nullptr);
}

TEST(GetArgv0, WithTheQueryTheExecutablesPathWinsOverArgv0) {
  char expected[4096];
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", expected, sizeof expected - 1);
  ASSERT_GT(n, 0);
  expected[n] = '\0';
  for (const char *argv0 : {"prog", "/somewhere/else", ""}) {
    std::string copy = argv0;
    char *name = Bindlet_GetArgv0(&copy[0]);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(name, &copy[0]) << "a heap copy, not argv0";
    EXPECT_STREQ(name, expected);
    free(name);
  }
  char *name = Bindlet_GetArgv0(nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, expected);
  free(name);
}

TEST(GetArgv0, PathLongerThanAnyFixedBufferIsKeptWhole) {
  // 20006 bytes: buffers of 4096, 8192 and 16384 are too small, and the one of 32768 holds the
  // path.
  long_path = "/" + std::string(20000, 'd') + "/prog";
  query_guard guard(long_path_query);
  // Absolute, so a query given up too early would yield this name and fail the comparison.
  char argv0[] = "/short";
  char *name = Bindlet_GetArgv0(argv0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), long_path);
  free(name);
}

}  // namespace
