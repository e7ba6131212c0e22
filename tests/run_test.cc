// End to end: bindlet run against the executable that bindlet build makes of
// the same files and options, shared and standalone: the same output,
// messages and status, the same signals, the arguments after "--", and
// nothing left in the folder for temporary files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_fixture.h"
#include "packing.h"
#include "process.h"

extern char **environ;

namespace {

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string real_path(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The names in the folder, dot-files too.
std::vector<std::string> entries_of(const std::string &path) {
  std::vector<std::string> names;
  DIR *d = opendir(path.c_str());
  if (d == nullptr) return {"(cannot read " + path + ")"};
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

const char *const links[] = {"", "--static"};

// The words of options, less the empty ones (the shared build's link).
std::vector<std::string> with(std::vector<std::string> words,
                              const std::vector<std::string> &more) {
  for (const std::string &w : more) {
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

// What bindlet run and the executable did, each file name of theirs as one
// token: the program's for run, the executable's for the build.
struct run_and_build {
  process_result run, built;
};

// Runs `bindlet run PROGRAM FILES... OPTIONS -- ARGS` and the executable that
// `bindlet build` makes of the same words, both from the folder dir/cwd and
// with dir/tmp for their temporary files, which must be empty after each.
run_and_build run_both(const temp_dir &dir, const std::string &program,
                       const std::vector<std::string> &files_and_options,
                       const std::vector<std::string> &args) {
  mkdir((dir / "cwd").c_str(), 0755);
  mkdir((dir / "tmp").c_str(), 0755);
  process_options o;
  o.cwd = dir / "cwd";
  o.env = {"TMPDIR=" + dir / "tmp"};
  run_and_build r;
  std::vector<std::string> run = with({bindlet, "run", program}, files_and_options);
  run.push_back("--");
  run.insert(run.end(), args.begin(), args.end());
  r.run = run_process(run, o);
  EXPECT_TRUE(entries_of(dir / "tmp").empty()) << "left behind by bindlet run";

  std::string exe = dir / "exe/tool";
  mkdir((dir / "exe").c_str(), 0755);
  process_result b =
      run_process(with({bindlet, "build", program, "--no-key", "-o", exe}, files_and_options), o);
  EXPECT_EQ(b.status, 0) << b.err;
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  r.built = run_process(argv, o);
  for (process_result *p : {&r.run, &r.built}) {
    const std::string own = p == &r.run ? real_path(program) : exe;
    p->out = replace_all(p->out, own, "<program>");
    p->err = replace_all(p->err, own, "<program>");
  }
  return r;
}

void expect_same(const run_and_build &r, const std::string &what) {
  EXPECT_EQ(r.run.out, r.built.out) << what;
  EXPECT_EQ(r.run.err, r.built.err) << what;
  EXPECT_EQ(r.run.status, r.built.status) << what;
  EXPECT_EQ(r.run.signal, r.built.signal) << what;
}

// The routines given by hand and found by --routine-path, with the program's
// own name: PARSE SOURCE names the program's file, as the executable names
// its own path.
TEST(RunCommand, RunsRoutinesAsTheExecutable) {
  for (const char *link : links) {
    temp_dir dir;
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "lib").c_str(), 0755);
    write_file(dir / "src/main.rexx",
               "parse source . how me\n"
               "say how me\n"
               "say double(21) 'triple'(2)\n"
               "call shout 'done'\n"
               "exit result\n");
    write_file(dir / "src/double.rexx", "return arg(1) * 2\n");
    write_file(dir / "lib/TRIPLE", "parse source . . who\nreturn arg(1) * 3 who\n");
    write_file(dir / "lib/shout.rexx", "say translate(arg(1))\nreturn 5\n");
    run_and_build r = run_both(dir, dir / "src/main.rexx",
                               {dir / "src/double.rexx", "--routine-path", dir / "lib", link}, {});
    expect_same(r, link);
    EXPECT_EQ(r.run.status, 5) << r.run.err;
    EXPECT_EQ(r.run.out.compare(0, 22, "SUBROUTINE <program>\n4"), 0) << r.run.out;
  }
}

// Data packed with --data is served in the program's folder, read there as
// the executable reads it beside itself, and shadows the files on disk.
TEST(RunCommand, ServesTheDataInTheProgramsFolder) {
  for (const char *link : links) {
    temp_dir dir;
    write_data_sources(dir, data_reading_program('/'));
    std::vector<std::string> options = data_options(dir);
    options.push_back(link);
    run_and_build r = run_both(dir, dir / "src/tool.rexx", options, {});
    // The executable's files are beside it, run's beside the program.
    r.run.out = replace_all(r.run.out, real_path(dir / "src") + "/", "<here>/");
    r.built.out = replace_all(r.built.out, dir / "exe/", "<here>/");
    expect_same(r, link);
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    // And as the interpreter reads the files on disk beside the program.
    process_result regina = run_process({interpreter_for({link}), dir / "src/tool.rexx"});
    EXPECT_EQ(r.run.out, replace_all(regina.out, dir / "src/", "<here>/")) << link;
  }
}

// Every word after "--" is an argument, options and "--" among them; with
// --call-type command they come as one string.
TEST(RunCommand, PassesTheWordsAfterTheDoubleDash) {
  const std::vector<std::string> args = {"-v", "two words", "--", "--static", ""};
  for (const char *link : links) {
    for (const char *call_type : {"subroutine", "command"}) {
      temp_dir dir;
      write_file(dir / "args.rexx",
                 "say arg()\n"
                 "do i = 1 to arg(); say i '['arg(i)']'; end\n");
      run_and_build r = run_both(dir, dir / "args.rexx", {"--call-type", call_type, link}, args);
      expect_same(r, std::string(link) + " " + call_type);
      EXPECT_EQ(r.run.status, 0) << r.run.err;
      EXPECT_EQ(r.run.out, std::string(call_type) == "command"
                               ? "1\n1 [-v two words -- --static ]\n"
                               : "5\n1 [-v]\n2 [two words]\n3 [--]\n4 [--static]\n5 []\n")
          << call_type;
    }
  }
}

// A program that fails ends as its executable does: an exit status beyond a
// byte, an error of the interpreter, a syntax error packed with --no-check,
// a HALT when it sends itself SIGTERM, death by a signal it does not trap.
TEST(RunCommand, FailsAsTheExecutable) {
  const struct {
    const char *name, *text, *option;
  } cases[] = {
      {"exit_300", "say 'out'\nexit 300\n", ""},
      {"error_41", "say 'x' + 1\n", ""},
      {"syntax", "say 'a'\nsay 1 +\n", "--no-check"},
      {"halted",
       "signal on halt\n'kill -TERM' getpid()\ndo forever; nop; end\n"
       "halt: say condition('C') condition('D'); exit 7\n",
       ""},
      {"killed", "'kill -KILL' getpid()\ndo forever; nop; end\n", ""},
  };
  for (const char *link : links) {
    for (const auto &c : cases) {
      temp_dir dir;
      write_file(dir / "p.rexx", c.text);
      run_and_build r = run_both(dir, dir / "p.rexx", {c.option, link}, {});
      expect_same(r, std::string(link) + " " + c.name);
      EXPECT_TRUE(r.run.status != 0 || r.run.signal != 0) << c.name;
    }
  }
}

// SIGTERM sent to bindlet run from outside, while the program runs, halts the
// program as it halts the executable: it is the same process.
TEST(RunCommand, HaltsOnTheSignalSentToIt) {
  temp_dir dir;
  write_file(dir / "wait.rexx",
             "signal on halt\n"
             "say 'ready'\n"
             "do forever; nop; end\n"
             "halt: say 'halt' condition('D'); exit 6\n");
  mkdir((dir / "tmp").c_str(), 0755);
  for (const char *link : links) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words = with({bindlet, "run", dir / "wait.rexx"}, {link});
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = merged_environment({"TMPDIR=" + dir / "tmp"});
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string seen;
    char buf[256];
    ssize_t n = 0;
    while (seen.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      seen.append(buf, static_cast<size_t>(n));
    ASSERT_EQ(seen, "ready\n") << link;
    kill(pid, SIGTERM);
    while ((n = read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(seen, "ready\nhalt SIGTERM\n") << link;
    ASSERT_TRUE(WIFEXITED(status)) << link;
    EXPECT_EQ(WEXITSTATUS(status), 6) << link;
    EXPECT_TRUE(entries_of(dir / "tmp").empty()) << link;
  }
}

// What stops the build is bindlet's own error, with its status, and leaves
// nothing behind either: a syntax error, a missing program, a wrong option.
TEST(RunCommand, RefusesAsBuildDoesAndLeavesNothing) {
  temp_dir dir;
  mkdir((dir / "tmp").c_str(), 0755);
  write_file(dir / "bad.rexx", "say 1 +\n");
  process_options o;
  o.env = {"TMPDIR=" + dir / "tmp"};
  process_result syntax = run_process({bindlet, "run", dir / "bad.rexx"}, o);
  EXPECT_EQ(syntax.status, 1);
  EXPECT_NE(syntax.err.find("bindlet: error: syntax error in '" + dir / "bad.rexx" +
                            "': refused by " + interpreter_named({}) + "\n"),
            std::string::npos)
      << syntax.err;
  process_result missing = run_process({bindlet, "run", dir / "none.rexx"}, o);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  process_result output = run_process({bindlet, "run", dir / "bad.rexx", "-o", dir / "x"}, o);
  EXPECT_EQ(output.status, 2);
  EXPECT_NE(output.err.find("unknown option '-o'"), std::string::npos) << output.err;
  process_result none = run_process({bindlet, "run"}, o);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "bindlet: error: no program given (bindlet run --help)\n");
  EXPECT_TRUE(entries_of(dir / "tmp").empty());
}

}  // namespace
