// Unit tests of the exit status read from a returned string: only its own
// bytes are read, the interpreter's strings having no terminator.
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

}  // namespace
