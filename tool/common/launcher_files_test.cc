// Unit tests of where bindlet looks for the launcher.
#include "common/launcher_files.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Drives find_launcher against a scratch folder that is filled one file at a time: it must fail
// with neither file, fail again with the library alone, and succeed once both are there. A last
// call with a null tree exercises the search relative to the test's own executable. The ASSERT in
// touch returns from touch only, so the test itself carries on after a failed fopen.
void touch(const std::string &path) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fclose(f);
}

TEST(FindLauncher, UsesTheGivenTreeOnlyAndNamesEveryFolderWhenItIsMissing) {
  char dir_template[] = "/tmp/bindlet-find-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const launcher_files tree = {dir + "/lib", dir + "/include", dir + "/src"};
  ASSERT_EQ(mkdir(tree.libdir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tree.includedir.c_str(), 0755), 0);
  const std::string missing = "cannot find the launcher: looked for libbindlet_launcher.a in '" +
                              tree.libdir + "' and for record.h in '" + tree.includedir + "'";

  launcher_files found;
  std::string error;
  EXPECT_FALSE(find_launcher(&tree, &found, &error));
  EXPECT_EQ(error, missing);
  touch(tree.libdir + "/libbindlet_launcher.a");
  // The message names both folders whichever file is absent, so it is the same as before.
  EXPECT_FALSE(find_launcher(&tree, &found, &error));
  EXPECT_EQ(error, missing);
  touch(tree.includedir + "/record.h");
  EXPECT_TRUE(find_launcher(&tree, &found, &error)) << error;
  EXPECT_EQ(found.libdir, tree.libdir);
  EXPECT_EQ(found.includedir, tree.includedir);

  // Without a tree, the folders relative to this executable's own, as
  // installed, with no ".." left in their names.
  error.clear();
  // Expects no launcher at the installed places relative to this executable.
  EXPECT_FALSE(find_launcher(nullptr, &found, &error));
  EXPECT_EQ(error.find(".."), std::string::npos) << error;
  EXPECT_NE(error.find("/lib/bindlet' and for record.h in '"), std::string::npos) << error;

  // rmdir removes only empty folders, so the files go first.
  for (const char *file : {"/lib/libbindlet_launcher.a", "/include/record.h"}) {
    unlink((dir + file).c_str());
  }
  rmdir(tree.libdir.c_str());
  rmdir(tree.includedir.c_str());
  rmdir(dir.c_str());
}

}  // namespace
