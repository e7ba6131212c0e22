// Unit tests of the routine search: the folder lists and which file names
// answer a call.
#include "packing/routine_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(RoutineFolders, SplitsEachValueAtColonsLeavingOutEmptyParts) {
  struct {
    std::vector<std::string> values, folders;
  } cases[] = {
      {{}, {}},
      {{"lib"}, {"lib"}},
      {{"a:b", "c"}, {"a", "b", "c"}},
      {{":a::b:"}, {"a", "b"}},
      {{":"}, {}},
      {{"/x y/z", "a"}, {"/x y/z", "a"}},
  };
  for (const auto &c : cases) EXPECT_EQ(routine_folders(c.values), c.folders);
}

TEST(FilesAnswering, TakesTheNameAndTheInterpretersSuffixesInAnyCase) {
  char dir_template[] = "/tmp/routine-search-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const char *files[] = {"foo",       "FOO.rexx", "Foo.REX",       "foo.cmd",
                         "foo.Rx",    "foo.txt",  "foo.rexx.rexx", "foobar.rexx",
                         "xfoo.rexx", "A.B",      "a.b.rexx",      "sub.rexx"};
  for (const char *f : files) std::ofstream(dir + "/" + f) << "say 1\n";
  // A folder of a matching name is no routine.
  ASSERT_EQ(mkdir((dir + "/bar.rexx").c_str(), 0755), 0);
  struct {
    const char *name;
    std::vector<std::string> files;
  } cases[] = {
      {"FOO", {"FOO.rexx", "Foo.REX", "foo", "foo.Rx", "foo.cmd"}},
      {"FOO.REXX", {"foo.rexx.rexx"}},
      // "A.B" would be named A listed by hand.
      {"A.B", {"a.b.rexx"}},
      {"BAR", {}},
      {"FOOBAR", {"foobar.rexx"}},
      {"OO", {}},
      // A name not in upper case, as a string writes it, is looked for in its
      // own case, suffixes too.
      {"foo", {"foo", "foo.cmd"}},
      {"Foo", {}},
      {"a.b", {"a.b.rexx"}},
      // A name the interpreter takes as suffixed already gets no suffix.
      {"foo.rexx", {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> paths, expected;
    std::string error;
    ASSERT_TRUE(files_answering(dir, c.name, &paths, &error)) << error;
    for (const std::string &f : c.files) expected.push_back(dir + "/" + f);
    EXPECT_EQ(paths, expected) << c.name;
  }
  std::vector<std::string> paths;
  std::string error;
  EXPECT_FALSE(files_answering(dir + "/none", "FOO", &paths, &error));
  EXPECT_EQ(error, "No such file or directory");
  std::string rm = "rm -r '" + dir + "'";
  ASSERT_EQ(system(rm.c_str()), 0);
}

}  // namespace
