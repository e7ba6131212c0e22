// The consumer project on another target: a CMake project that finds the
// installed package and makes executables with the target's launcher, which
// run there as this machine's build of the same program does. The test is
// instantiated over the targets by the files that know how to run them.
#ifndef BINDLET_TESTS_CONSUMER_PROJECT_H
#define BINDLET_TESTS_CONSUMER_PROJECT_H

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

// One executable of the project: its name and what bindlet_add_executable
// takes after it. Run with args, it prints what the host's build of the same
// program prints and ends with its status (like_host), or prints out and err
// exactly.
struct consumer_executable {
  std::string name;
  std::string arguments;
  bool precompiled = false;  // starts from its image: the test damages its text first
  // Its arguments end in SHIP NAME-ship: the kit there relinks the same bytes.
  bool shipped = false;
  bool like_host = true;
  std::vector<std::string> args = {"a", "b  c"};
  std::string out = "", err = "";
};

// A target, what the project makes for it and how the tests reach it.
struct consumer_target {
  std::string name;       // bindlet's name of the target
  std::string test_name;  // the name in the test's, letters, digits and '_'
  std::string suffix;     // of the executables' files
  std::vector<consumer_executable> executables;
  // A toolchain file of the user's own, which says nothing of Bindlet: with
  // BINDLET_TARGET_PREFIX it finds the set-up, without it the configuration
  // says how to make one. Empty: the target's own toolchain file alone.
  std::string own_toolchain;
  // Sets the target up in the tests' folder (a no-op once done).
  std::function<void()> set_up;
  // Why the target's executables cannot run here, or "" when they can.
  std::function<std::string()> why_cannot_run;
  std::function<process_result(const std::string &exe, const std::vector<std::string> &args)> run;
  // What exe printed, as its host twin host_exe would print it.
  std::function<std::string(const std::string &out, const std::string &exe,
                            const std::string &host_exe)>
      as_on_host;
  // A fact of each executable's file that the target's link decides, and its value.
  std::function<std::string(const std::string &exe)> file_fact;
  std::string fact;
};

// Test names show the target alone.
inline void PrintTo(const consumer_target &t, std::ostream *os) { *os << t.name; }

class ConsumerProject : public testing::TestWithParam<consumer_target> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(GetParam().set_up()); }
};

#endif
