// End to end: the program's reads of the environment in an executable with
// routines and data, whose launcher passes the interpreter an environment
// exit, against the interpreter run on the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "environment_fixture.h"
#include "packing.h"
#include "process.h"

namespace {

// Checks the packed run's output line by line against the interpreter's,
// naming the read of each line.
void expect_same_reads(const process_result &packed, const process_result &regina,
                       const std::string &kind) {
  std::vector<std::string> want = split_lines(regina.out), got = split_lines(packed.out);
  ASSERT_EQ(want.size(), environment_reads().size() + 1) << regina.out << regina.err;
  EXPECT_EQ(got.size(), want.size()) << kind << ": " << packed.out;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << kind << ": "
                               << (i == 0 ? "the data file" : environment_reads()[i - 1].what);
  }
  EXPECT_EQ(packed.err, regina.err) << kind;
  EXPECT_EQ(packed.status, regina.status) << kind;
}

TEST(Environment, ReadsAsTheInterpreterReadsItInEveryBuildWithRoutinesAndData) {
  temp_dir dir;
  std::vector<std::string> sources = write_environment_sources(dir);
  mkdir((dir / "out").c_str(), 0755);
  mkdir((dir / "empty").c_str(), 0755);
  const std::vector<std::string> kinds[] = {{}, {"--static"}, {"--precompile"}};
  for (const std::vector<std::string> &kind : kinds) {
    std::string name = kind.empty() ? "shared" : kind[0];
    process_options o;
    o.cwd = dir / "empty";
    o.env = environment_variables();
    o.env.push_back("REGINA_MACROS=" + dir / "src");
    process_result regina = run_process({interpreter_for(kind), dir / "src/main.rexx"}, o);

    std::vector<std::string> build = {bindlet, "build",         dir / "src/main.rexx",
                                      "-o",    dir / "out/app", "--no-key"};
    build.insert(build.end(), sources.begin(), sources.end());
    build.insert(build.end(), kind.begin(), kind.end());
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << name << ": " << b.err;
    // Nothing of the routine on REGINA_MACROS, nothing of the data beside it.
    o.env.back() = "REGINA_MACROS=" + dir / "empty";
    process_result packed = run_process({dir / "out/app"}, o);
    expect_same_reads(packed, regina, name);
  }
}

}  // namespace
