// Unit tests of the exit status read from a returned string (only its own
// bytes are read, the interpreter's strings having no terminator) and of the
// status after an error of the interpreter.
#include "exit_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusOfResult, ReadsOnlyTheStringsOwnBytes) {
  struct {
    std::string bytes;
    size_t length;
    int status;
  } cases[] = {
      {"12x", 2, 12},
      {"7.5", 1, 7},
      {"1e2", 2, 0},
      {"3 4", 1, 3},
      {"-", 0, 0},
      {"9", 0, 0},
      {"  42  !", 6, 42},
      {std::string("5\0", 2), 2, 0},
      {"-17", 3, -17},
      {"3e9", 3, 0},
      {"21474836470", 10, 2147483647},
  };
  for (const auto &c : cases) {
    // A copy of exactly the bytes given, so that a read past them is a fault
    // that the sanitized build reports.
    char *copy = new char[c.length];
    c.bytes.copy(copy, c.length);
    EXPECT_EQ(status_of_result(copy, c.length), c.status)
        << "'" << c.bytes.substr(0, c.length) << "'";
    delete[] copy;
  }
  EXPECT_EQ(status_of_result(nullptr, 0), 0);
}

TEST(StatusOfInterpreterError, IsTheErrorsNegativeNumberElseOne) {
  struct {
    long interpreter_status;
    int status;
  } cases[] = {
      // Errors of the program: the interpreter's command returns them as they are.
      {-42, -42},
      {-4, -4},
      {-14, -14},
      {-64, -64},
      {-1, -1},
      {-99, -99},
      // The interpreter refused the call (RX_START_TOOMANYP, RXFUNC_BADTYPE, ...):
      // a failure of the launcher.
      {3, 1},
      {1, 1},
      {1002, 1},
      // Nothing an error number can be.
      {-256, 1},
      {-100000, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(status_of_interpreter_error(c.interpreter_status), c.status) << c.interpreter_status;
  }
}

}  // namespace
