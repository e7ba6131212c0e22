// Standalone executables (bindlet build --static): what they link, that they
// run the same where the shared libraries cannot be found, and the limit on
// external function packages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hidden.h"
#include "packing.h"
#include "process.h"

namespace {

const std::string bindlet = BINDLET_COMMAND;
const std::string fixtures = FIXTURES_DIR;

bool names_a_packed_library(const std::string &name) {
  return name.find("regina") != std::string::npos || name.find("sodium") != std::string::npos ||
         name.compare(0, 6, "libz.s") == 0;
}

TEST(Static, LinksNothingButTheCLibrary) {
  temp_dir dir;
  std::string program = read_file(fixtures + "/args.rexx");
  std::string shared = pack_program(bindlet, dir, program, "shared");
  std::string standalone =
      pack_program(bindlet, dir, program, "standalone", {"--no-key", "--static"});

  // ldd does see the interpreter in an executable that links it.
  EXPECT_EQ(linked_libraries(shared).count("libregina.so.3"), 1u);

  std::map<std::string, std::string> libs = linked_libraries(standalone);
  EXPECT_EQ(libs.count("libc.so.6"), 1u);
  for (const auto &lib : libs) {
    EXPECT_FALSE(names_a_packed_library(lib.first)) << lib.first;
    bool c_library = lib.first.compare(0, 10, "linux-vdso") == 0 ||
                     lib.first.find("/ld-linux") != std::string::npos || lib.first == "libc.so.6" ||
                     lib.first == "libm.so.6";
    EXPECT_TRUE(c_library) << lib.first << " => " << lib.second;
  }
}

TEST(Static, RunsTheSameWhereTheSharedLibrariesCannotBeFound) {
  temp_dir dir;
  write_file(dir / "one.glob", "");
  write_file(dir / "key", "standalone key\n");
  struct run {
    std::string name;
    std::string program;
    std::vector<std::string> options;
    std::vector<std::string> args;
  } runs[] = {
      {"args", read_file(fixtures + "/args.rexx"), {"--no-key"}, {"a", "", "b c"}},
      {"shell", read_file(fixtures + "/shell.rexx"), {"--no-key", "--call-type", "subroutine"},
       {dir.path}},
      {"status", "say 'out'\nexit 7\n", {"--no-key"}, {}},
      {"string", "exit ' 1e2 '\n", {"--no-key"}, {}},
      {"hangup",
       "call on halt\n'kill -1' getpid()\nnop\nexit 0\nhalt: say condition('D') sigl; exit 4\n",
       {"--no-key"},
       {}},
      {"syntax", "say 'before'\nsay 1 +\n", {"--no-key", "--no-check"}, {}},
      {"runtime", "say 'a'\nsay 1 / 0\n", {"--no-key"}, {}},
      {"shown", "say 'not run'\n", {"--key-file", dir / "key"}, {"--key=standalone key"}},
      {"refused", "say 'not run'\n", {"--key-file", dir / "key"}, {"--key=standalone kez"}},
  };

  // Each program built with the shared libraries and run on this machine: the
  // output the standalone build must give at the same path.
  std::vector<process_result> expected;
  hidden_paths hide;
  for (const run &r : runs) {
    std::string exe = pack_program(bindlet, dir, r.program, r.name, r.options);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    expected.push_back(run_process(argv));
    if (hide.files.empty()) {
      // The shared libraries of all three, in the folder where the loader
      // finds the interpreter's.
      std::string regina = linked_libraries(exe)["libregina.so.3"];
      ASSERT_NE(regina, "");
      std::vector<std::string> found = matching_files(regina);
      ASSERT_EQ(found.size(), 1u) << regina;
      std::string libdir = found[0].substr(0, found[0].rfind('/'));
      for (const char *stem : {"/libregina.so", "/libsodium.so", "/libz.so"}) {
        std::vector<std::string> files = matching_files(libdir + stem + "*");
        EXPECT_FALSE(files.empty()) << stem;
        hide.files.insert(hide.files.end(), files.begin(), files.end());
      }
      // Regina's message files and external function packages, which a
      // machine without the interpreter lacks too.
      for (const std::string &folder :
           {std::string("/usr/share/regina-rexx"), libdir + "/regina-rexx"}) {
        if (file_exists(folder)) hide.folders.push_back(folder);
      }
    }
  }
  EXPECT_EQ(expected[0].out, "count 3\n1 [a]\n2 []\n3 [b c]\n");

  // Without them the shared build cannot start at all.
  process_result r;
  std::string why;
  if (!run_hidden(hide, {dir / "args", "a"}, process_options(), &r, &why)) GTEST_SKIP() << why;
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("libregina.so.3: cannot open shared object file"), std::string::npos)
      << r.err;

  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
    std::vector<std::string> options = runs[i].options;
    options.push_back("--static");
    std::string exe = pack_program(bindlet, dir, runs[i].program, runs[i].name, options);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), runs[i].args.begin(), runs[i].args.end());
    ASSERT_TRUE(run_hidden(hide, argv, process_options(), &r, &why)) << why;
    EXPECT_EQ(r.out, expected[i].out) << runs[i].name;
    EXPECT_EQ(r.err, expected[i].err) << runs[i].name;
    EXPECT_EQ(r.status, expected[i].status) << runs[i].name;
  }
}

TEST(Static, ExternalFunctionPackagesLoadOnlyInTheSharedBuild) {
  temp_dir dir;
  const std::string program =
      "r = RxFuncAdd('SysLoadFuncs', 'regutil', 'SysLoadFuncs')\n"
      "say 'RxFuncAdd' r\n"
      "if r = 0 then do\n"
      "  call SysLoadFuncs\n"
      "  say 'SysMkDir' RxFuncQuery('SysMkDir')\n"
      "end\n";
  std::string shared = pack_program(bindlet, dir, program, "shared");
  process_result r = run_process({shared});
  EXPECT_EQ(r.out, "RxFuncAdd 0\nSysMkDir 0\n");
  EXPECT_EQ(r.status, 0);

  // The static build warns and goes on; the interpreter refuses to load.
  write_file(dir / "standalone.rexx", program);
  r = run_process({bindlet, "build", dir / "standalone.rexx", "-o", dir / "standalone", "--no-key",
                   "--static"});
  EXPECT_EQ(r.err, "bindlet: warning: the program '" + dir / "standalone.rexx" +
                       "' calls RxFuncAdd, but an executable built with --static cannot load "
                       "external function packages\n");
  EXPECT_EQ(r.status, 0);
  r = run_process({dir / "standalone"});
  EXPECT_EQ(r.out, "RxFuncAdd 60\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Static, MissingArchiveIsTheBuildsFailure) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 1\n");
  hidden_paths hide;
  hide.files = matching_files(REGINA_STATIC_LIBRARY);
  ASSERT_EQ(hide.files.size(), 1u);
  process_result r;
  std::string why;
  if (!run_hidden(hide, {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--static"},
                  process_options(), &r, &why)) {
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(r.err, "bindlet: error: cannot build '" + dir / "p" +
                       "': cannot find the archive libregina.a for a static build, beside the "
                       "launcher in '" LAUNCHER_DIR "' or at '" REGINA_STATIC_LIBRARY "'\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_FALSE(file_exists(dir / "p"));
}

// A record is the same for both links, but for the image of --precompile.
TEST(Static, GoesWithRecordOnlyWithPrecompile) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 1\n");
  process_result r =
      run_process({bindlet, "record", dir / "p.rexx", "-o", dir / "p.cc", "--no-key", "--static"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "bindlet: error: --static goes with record only with --precompile: a record is the "
            "same for both links, but for the image that the linked interpreter makes (bindlet "
            "record --help)\n");
  EXPECT_FALSE(file_exists(dir / "p.cc"));
}

}  // namespace
