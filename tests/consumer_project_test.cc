// The consumer project built for another target with the installed package,
// configured with the target's toolchain file (and with the user's own, where
// the target has one), its executables checked and run on the target.
#include "consumer_project.h"

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

TEST_P(ConsumerProject, CrossCompiledGetsTheTargetsLauncher) {
  const consumer_target &t = GetParam();
  const std::string targets = TARGETS_DIR;
  temp_dir dir;
  const std::string prefix = dir / "usr";
  process_result r =
      run_process({CMAKE_COMMAND, "--install", BINDLET_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string src = dir / "src";
  ASSERT_EQ(run_process({"mkdir", src}).status, 0);
  // The project's programs, of which each target makes the executables it lists.
  write_file(src + "/greet.rexx", read_file(fixtures + "/args.rexx"));
  write_file(src + "/twice_main.rexx", "say twice(arg(1))\n");
  write_file(src + "/twice.rexx", "return arg(1) * 2\n");
  std::string project =
      "cmake_minimum_required(VERSION 3.18)\n"
      "project(cross_consumer LANGUAGES CXX)\n"
      "find_package(Bindlet REQUIRED)\n";
  for (const consumer_executable &e : t.executables)
    project += "bindlet_add_executable(" + e.name + " " + e.arguments + ")\n";
  write_file(src + "/CMakeLists.txt", project);
  process_options no_targets;
  no_targets.env = {"XDG_DATA_HOME=" + dir / "empty"};
  struct configuration {
    std::string name;
    std::vector<std::string> options;
  };
  std::vector<configuration> configurations = {
      {"toolchain", {"-DCMAKE_TOOLCHAIN_FILE=" + targets + "/" + t.name + "/toolchain.cmake"}}};
  if (!t.own_toolchain.empty()) {
    write_file(dir / "own.cmake", t.own_toolchain);
    configurations.push_back(
        {"own",
         {"-DCMAKE_TOOLCHAIN_FILE=" + dir / "own.cmake", "-DBINDLET_TARGET_PREFIX=" + targets}});
  }
  const std::string why_not = t.why_cannot_run();
  std::string host = pack_program(bindlet, dir, read_file(fixtures + "/args.rexx"), "host");
  for (const configuration &c : configurations) {
    const std::string bld = dir / ("build-" + c.name);
    std::vector<std::string> argv = {CMAKE_COMMAND, "-S", src,
                                     "-B",          bld,  "-DCMAKE_PREFIX_PATH=" + prefix};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    r = run_process(argv, no_targets);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_process({CMAKE_COMMAND, "--build", bld});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> precompiled;
    for (const consumer_executable &e : t.executables) {
      const std::string exe = bld + "/" + e.name + t.suffix;
      EXPECT_EQ(t.file_fact(exe), t.fact) << c.name << " " << e.name;
      if (e.precompiled) precompiled.push_back(exe);
      if (e.shipped) {
        // The kit, in another folder, relinks what CMake linked.
        const std::string kit = dir / ("kit-" + c.name + "-" + e.name);
        ASSERT_EQ(run_process({"cp", "-R", bld + "/" + e.name + "-ship", kit}).status, 0);
        r = run_process({kit + "/relink.sh"});
        EXPECT_EQ(r.status, 0) << c.name << " " << e.name << ": " << r.err;
        EXPECT_TRUE(read_file(kit + "/" + e.name + t.suffix) == read_file(exe))
            << c.name << " " << e.name;
      }
    }
    if (!why_not.empty()) continue;
    // The precompiled ones start from the image the target's interpreter made,
    // which the record's text, damaged, shows.
    if (!precompiled.empty()) damage_record_text(bindlet, src + "/greet.rexx", precompiled);
    for (const consumer_executable &e : t.executables) {
      const std::string exe = bld + "/" + e.name + t.suffix;
      r = t.run(exe, e.args);
      if (e.like_host) {
        std::vector<std::string> host_argv = {host};
        host_argv.insert(host_argv.end(), e.args.begin(), e.args.end());
        process_result want = run_process(host_argv);
        EXPECT_EQ(t.as_on_host(r.out, exe, host), want.out) << c.name << " " << e.name;
        EXPECT_EQ(r.status, want.status) << c.name << " " << e.name;
      } else {
        EXPECT_EQ(r.out, e.out) << c.name << " " << e.name;
        EXPECT_EQ(r.err, e.err) << c.name << " " << e.name;
      }
    }
  }
  if (!t.own_toolchain.empty()) {
    // With no set-up to find, the configuration says how to make one.
    r = run_process(
        {CMAKE_COMMAND, "-S", src, "-B", dir / "build-none", "-DCMAKE_PREFIX_PATH=" + prefix,
         "-DCMAKE_TOOLCHAIN_FILE=" + dir / "own.cmake"},
        no_targets);
    EXPECT_NE(r.status, 0);
    // CMake folds the message's lines.
    std::string err;
    for (char ch : r.err) {
      if (ch != '\n' && ch != ' ')
        err += ch;
      else if (!err.empty() && err.back() != ' ')
        err += ' ';
    }
    EXPECT_NE(err.find("Bindlet: there is no launcher for " + t.name +
                       ": set the target up with 'bindlet target add " + t.name + "'"),
              std::string::npos)
        << r.err;
  }
  if (!why_not.empty()) GTEST_SKIP() << why_not;
}

}  // namespace
