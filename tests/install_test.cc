// Installing Bindlet: a prefix made by `cmake --install`, the CMake package
// used by a consumer project, and the Debian package from `cpack -G DEB`. Each
// works without the source and build trees, which are hidden where the
// machine allows it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hidden.h"
#include "packing.h"
#include "process.h"

namespace {

const std::string build_dir = BINDLET_BUILD_DIR;
const std::string source_dir = BINDLET_SOURCE_DIR;
const std::string cmake = CMAKE_COMMAND;
const std::string cpack = CPACK_COMMAND;
const std::string fixtures = FIXTURES_DIR;

const std::string banner_first = "--------------- Original program follows ---------------\n";
const std::string banner_last = "--------------- End of Original program ----------------\n";

// Runs argv with the source and build trees hidden, and with them the given
// files; on a machine that cannot hide them, runs it as it is.
process_result run_alone(const std::vector<std::string> &argv,
                         const std::vector<std::string> &hidden_files = {}) {
  hidden_paths hide;
  hide.folders = {source_dir, build_dir};
  hide.files = hidden_files;
  process_result r;
  std::string why;
  if (!run_hidden(hide, argv, process_options(), &r, &why)) {
    static bool told = false;
    if (!told) fprintf(stderr, "note: the trees stay visible: %s\n", why.c_str());
    told = true;
    r = run_process(argv);
  }
  return r;
}

// The archives of this machine that a static build would otherwise take.
std::vector<std::string> system_archives() {
  std::vector<std::string> files;
  for (const char *path : {REGINA_STATIC_LIBRARY, SODIUM_STATIC_LIBRARY, ZLIB_STATIC_LIBRARY}) {
    for (const std::string &f : matching_files(path)) files.push_back(f);
  }
  return files;
}

void install_to(const std::string &prefix) {
  process_result r = run_process({cmake, "--install", build_dir, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Builds the args fixture, copied beside exe, with bindlet (and the options)
// as exe in the conditions of run_alone, then checks what exe does.
void build_and_run(const std::string &bindlet, const std::string &exe,
                   const std::vector<std::string> &options,
                   const std::vector<std::string> &hidden_files = {}) {
  write_file(exe + ".rexx", read_file(fixtures + "/args.rexx"));
  std::vector<std::string> cmd = {bindlet, "build", exe + ".rexx", "-o", exe};
  cmd.insert(cmd.end(), options.begin(), options.end());
  process_result r = run_alone(cmd, hidden_files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_process({exe, "one", "two words"});
  EXPECT_EQ(r.out, "count 2\n1 [one]\n2 [two words]\n") << exe;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Install, PrefixAloneBuildsSharedAndStandaloneExecutables) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "staged"));
  // The prefix works wherever it is moved to.
  ASSERT_EQ(run_process({"mkdir", dir / "moved"}).status, 0);
  ASSERT_EQ(run_process({"mv", dir / "staged", dir / "moved/prefix"}).status, 0);
  const std::string prefix = dir / "moved/prefix";
  for (const char *file :
       {"bin/bindlet", "lib/bindlet/libbindlet_launcher.a", "lib/bindlet/libregina.a",
        "lib/bindlet/libsodium.a", "lib/bindlet/libz.a", "include/bindlet/record.h",
        "include/bindlet/bindlet.h", "share/man/man1/bindlet.1",
        "lib/cmake/Bindlet/BindletConfig.cmake", "lib/cmake/Bindlet/BindletConfigVersion.cmake",
        "lib/cmake/Bindlet/BindletTargets.cmake", "lib/cmake/Bindlet/Bindlet.cmake"}) {
    EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
  }
  const std::string man = read_file(prefix + "/share/man/man1/bindlet.1");
  EXPECT_NE(man.find("\n.TH BINDLET 1 \"\" \"Bindlet " BINDLET_VERSION "\""), std::string::npos);
  // Every option that --help lists has its place in the manual page.
  process_result help = run_process({prefix + "/bin/bindlet", "--help"});
  std::vector<std::string> options;
  for (const std::string &line : lines_of(help.out)) {
    if (line.compare(0, 4, "  --") != 0 && line.compare(0, 6, "  -o, ") != 0) continue;
    size_t at = line.find("--");
    options.push_back(line.substr(at, line.find(' ', at) - at));
  }
  EXPECT_NE(std::find(options.begin(), options.end(), "--static"), options.end()) << help.out;
  for (const std::string &option : options) {
    std::string in_roff;
    for (char c : option) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(in_roff), std::string::npos) << option;
  }

  const std::string bindlet = prefix + "/bin/bindlet";
  build_and_run(bindlet, dir / "shared", {"--no-key"});
  // The archives installed with the prefix, not the machine's, go into a static build.
  build_and_run(bindlet, dir / "standalone", {"--no-key", "--static"}, system_archives());
  process_result r = run_process({"ldd", dir / "standalone"});
  EXPECT_EQ(r.out.find("regina"), std::string::npos) << r.out;
}

TEST(Install, CMakePackageBuildsTheProgramsOfAConsumerProject) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "prefix"));
  const std::string src = dir / "src", bld = dir / "build";
  ASSERT_EQ(run_process({"cp", "-R", CONSUMER_DIR, src}).status, 0);
  write_file(src + "/greet.key", "a consumer key\n");

  process_result r =
      run_alone({cmake, "-S", src, "-B", bld, "-DCMAKE_PREFIX_PATH=" + dir / "prefix"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string program = read_file(src + "/greet.rexx");
  struct {
    const char *target;
    std::vector<std::string> args;
    std::string out;
    int status;
  } runs[] = {
      {"greet", {"a", "b c"}, "hello 2 [a]\n2 [b c]\n", 2},
      {"greet_static", {"x"}, "hello 1 [x]\n", 1},
      {"greet_keyed", {}, "hello 0 []\n", 0},
      {"greet_keyed", {"--key=a consumer key"}, banner_first + program + banner_last, 0},
  };
  for (const auto &run : runs) {
    std::vector<std::string> argv = {bld + "/" + run.target};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    r = run_process(argv);
    EXPECT_EQ(r.out, run.out) << run.target;
    EXPECT_EQ(r.err, "") << run.target;
    EXPECT_EQ(r.status, run.status) << run.target;
  }
  EXPECT_NE(read_file(bld + "/greet.record.cc").find("ProgramName = \"greeter\";"),
            std::string::npos);
  r = run_process({"ldd", bld + "/greet_static"});
  EXPECT_EQ(r.out.find("regina"), std::string::npos) << r.out;
  r = run_process({"ldd", bld + "/greet"});
  EXPECT_NE(r.out.find("libregina.so"), std::string::npos) << r.out;

  // Editing the program rebuilds every executable made from it.
  std::string edited = program;
  edited.replace(edited.find("'hello'"), 7, "'goodbye'");
  write_file(src + "/greet.rexx", edited);
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *target : {"greet", "greet_static", "greet_keyed"}) {
    r = run_process({bld + "/" + target, "y"});
    EXPECT_EQ(r.out, "goodbye 1 [y]\n") << target;
  }
}

TEST(Install, DebianPackageDeclaresItsDependenciesAndWorksUnpacked) {
  temp_dir dir;
  process_result r = run_process(
      {cpack, "-G", "DEB", "-B", dir / "pkg", "--config", build_dir + "/CPackConfig.cmake"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> debs = matching_files(dir / "pkg/*.deb");
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = debs[0];

  r = run_process({"dpkg-deb", "-f", deb, "Package", "Depends"});
  EXPECT_EQ(r.out,
            "Package: bindlet\n"
            "Depends: libc6, libstdc++6, libregina3, libregina3-dev, libsodium23, libsodium-dev, "
            "zlib1g, zlib1g-dev, g++ | c++-compiler\n");
  r = run_process({"dpkg-deb", "-c", deb});
  for (const char *file : {"./usr/bin/bindlet", "./usr/lib/bindlet/libbindlet_launcher.a",
                           "./usr/include/bindlet/record.h", "./usr/share/man/man1/bindlet.1",
                           "./usr/lib/cmake/Bindlet/BindletConfig.cmake"}) {
    EXPECT_NE(r.out.find(std::string(file) + "\n"), std::string::npos) << file;
  }
  // The distribution's packages, which it depends on, provide the archives.
  EXPECT_EQ(r.out.find("libregina.a"), std::string::npos) << r.out;

  const std::string root = dir / "root";
  r = run_process({"dpkg-deb", "-x", deb, root});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bindlet = root + "/usr/bin/bindlet";
  build_and_run(bindlet, dir / "shared", {"--no-key"});
  build_and_run(bindlet, dir / "standalone", {"--no-key", "--static"});
}

}  // namespace
