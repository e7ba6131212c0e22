// Unit tests of the build-time syntax check: what passes, what is refused, and
// that the interpreter leaves this process's signal handling as it was.
#include "packing/syntax_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(CheckSyntax, PassesValidTextsAndTextsWithoutAClause) {
  const std::string valid[] = {
      "say 'hello'\n",
      "exit 3",
      "do i = 1 to 2\n  say i\nend\n",
      "call no_such_routine\n",
      "say 1 / 0\n",
      "",
      "/* only a comment */\n",
      "\x1a",
      "#!/usr/bin/regina\n",
      // The interpreter reads no further than the first NUL, as when the program runs.
      std::string("say 1\0 +", 8),
      std::string("\0say 1 +", 8),
  };
  for (const std::string &text : valid) {
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_syntax(text, "valid.rexx", &error), syntax_ok) << "'" << text << "'";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "'" << text << "'";
  }
}

TEST(CheckSyntax, RefusesASyntaxErrorAfterTheInterpretersMessage) {
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_syntax("say 'a'\nsay 1 +\n", "odd\nname.rexx", &error), syntax_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error 64 running \"odd\\nname.rexx\": [Syntax error while parsing]\n"
            "Error 64.1: [Syntax error at line 2]\n");
  EXPECT_EQ(error, "");
}

// Many texts in one child: every one is parsed, and the first that fails is
// named, with the interpreter's message for it alone, whatever follows it.
TEST(CheckSyntaxEach, NamesTheFirstTextThatFails) {
  const std::string good = "say 'a'\n", empty = "/* no clause */\n", bad = "say 1 +\n",
                    other_bad = "do\n";
  struct {
    std::vector<const std::string *> texts;
    syntax_status status;
    size_t failed;
  } cases[] = {
      {{}, syntax_ok, 0},
      {{&good, &empty, &good}, syntax_ok, 3},
      {{&empty, &empty}, syntax_ok, 2},
      {{&bad}, syntax_error, 0},
      {{&good, &empty, &bad, &good}, syntax_error, 2},
      {{&good, &good, &good, &other_bad, &bad}, syntax_error, 3},
  };
  for (const auto &c : cases) {
    std::vector<syntax_input> inputs;
    for (size_t i = 0; i < c.texts.size(); ++i)
      inputs.push_back({c.texts[i], "r" + std::to_string(i) + ".rexx"});
    size_t failed = 99;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_syntax_each(inputs, &failed, &error), c.status) << c.texts.size();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, c.failed);
    if (c.status == syntax_error) {
      EXPECT_EQ(said.rfind("Error ", 0), 0u) << said;
      EXPECT_NE(said.find("\"r" + std::to_string(c.failed) + ".rexx\""), std::string::npos) << said;
      for (size_t j = 0; j < c.texts.size(); ++j) {
        if (j == c.failed) continue;
        EXPECT_EQ(said.find("\"r" + std::to_string(j) + ".rexx\""), std::string::npos) << said;
      }
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

#ifndef BINDLET_SANITIZED_BUILD
// Checks text with the address space capped at what the process uses now and
// 32 MiB more; exits with 0 when the check could not finish, with the reason
// as expected, else with 1.
void check_under_limit(const std::string &text) {
  long pages = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  size_t limit =
      static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (32 << 20);
  struct rlimit r = {limit, limit};
  setrlimit(RLIMIT_AS, &r);
  std::string error;
  syntax_status status = check_syntax(text, "big.rexx", &error);
  _exit(status == syntax_unchecked &&
                error ==
                    "the interpreter could not finish its syntax check (error 5); "
                    "--no-check packs the program unchecked"
            ? 0
            : 1);
}
#endif

TEST(CheckSyntaxDeathTest, InterpreterOutOfMemoryIsNoSyntaxError) {
#ifdef BINDLET_SANITIZED_BUILD
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Half a million clauses: the interpreter's tree of them takes far more than 32 MiB.
  std::string text;
  for (int i = 0; i < 524288; ++i) text += "a=1\n";
  EXPECT_EXIT(check_under_limit(text), testing::ExitedWithCode(0),
              "^Error 5 running \"big.rexx\", line [0-9]+: System resources exhausted\n$");
#endif
}

void note_signal(int) {}

TEST(CheckSyntax, LeavesTheSignalHandlersAndTheMaskAsTheyWere) {
  struct sigaction ours, old[3];
  memset(&ours, 0, sizeof ours);
  ours.sa_handler = note_signal;
  sigemptyset(&ours.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &ours, &old[i]);
  sigset_t mask_before, mask_after;
  sigprocmask(SIG_SETMASK, nullptr, &mask_before);

  std::string error;
  EXPECT_EQ(check_syntax("say 'x'\n", "p.rexx", &error), syntax_ok);
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_syntax("say 1 +\n", "p.rexx", &error), syntax_error);
  testing::internal::GetCapturedStderr();

  for (int i = 0; i < 3; ++i) {
    struct sigaction now;
    sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, note_signal) << strsignal(signals[i]);
    sigaction(signals[i], &old[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, nullptr, &mask_after);
  for (int sig = 1; sig < 32; ++sig) {
    EXPECT_EQ(sigismember(&mask_after, sig), sigismember(&mask_before, sig)) << sig;
  }
}

}  // namespace
