// Unit tests of the shared text helpers: hexadecimal digits, lines, UTF-8
// sequences and shell quoting.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the text helpers against tables of inputs and expected results, with the edge cases
// beside the plain ones. Shell quoting is tested twice: once for its exact spelling, once by
// letting a real shell read the word back.
TEST(Hex, WritesTwoDigitsAByteInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(hex_digits(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(hex_digits(bytes, 0), "");
  // Starting from a filled string shows that append_hex adds to it rather than replacing it.
  std::string out = "%";
  append_hex(0xAB, true, &out);
  append_hex(0xAB, false, &out);
  EXPECT_EQ(out, "%ABab");
}

// Only "\n" ends a line, so the carriage return of "a\r\nb" stays in the first one.
TEST(SplitLines, DropsTheEndsAndKeepsALastLineWithoutOne) {
  struct {
    const char *text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb", {"a\r", "b"}},
  };
  for (const auto &c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

// A newline is no separator here: "a\nb" remains one word.
TEST(SplitWords, SplitsAtBlanksAndTabsAndDropsEmptyWords) {
  struct {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"-lregina", {"-lregina"}},
      {"  -O2\t-g  -Wall ", {"-O2", "-g", "-Wall"}},
      {"a\nb", {"a\nb"}},
  };
  for (const auto &c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

// The cases sit on both sides of each limit: F4 8F BF BF is the last code point allowed, F4 90 80
// 80 the first one past it.
TEST(Utf8SequenceLength, AcceptsOnlyWellFormedSequences) {
  struct {
    std::string text;
    size_t length;
  } cases[] = {
      {"a", 1},
      {"\x7F", 1},
      {"\xC3\xA9", 2},          // U+00E9
      {"\xC2\x80", 2},          // U+0080: a C1 control, but well formed
      {"\xE2\x82\xAC", 3},      // U+20AC
      {"\xF0\x9F\x98\x80", 4},  // U+1F600
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\x80", 0},              // a continuation byte alone
      {"\xC0\xAF", 0},          // overlong
      {"\xC1\xBF", 0},          // overlong
      {"\xE0\x9F\xBF", 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xED\xA0\x80", 0},      // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // past U+10FFFF
      {"\xF8\x80\x80\x80", 0},
      {"\xFF\x80\x80", 0},
      {"\xC3", 0},      // cut short
      {"\xE2\x82", 0},  // cut short
      {"\xC3(", 0},     // not a continuation byte
  };
  for (const auto &c : cases) {
    // PrintToString writes bytes that are not printable as escapes, so a failure message stays
    // readable.
    EXPECT_EQ(utf8_sequence_length(c.text, 0), c.length) << testing::PrintToString(c.text);
  }
  // The other cases start at 0; these two start inside the text and exactly at its end, where no
  // sequence can begin.
  EXPECT_EQ(utf8_sequence_length("a\xC3\xA9", 1), 2u);
  EXPECT_EQ(utf8_sequence_length("a", 1), 0u);
}

TEST(ShellQuoted, QuotesEveryWordSoThatTheShellTakesItBack) {
  EXPECT_EQ(shell_quoted(""), "''");
  EXPECT_EQ(shell_quoted("plain"), "'plain'");
  EXPECT_EQ(shell_quoted("a b$c"), "'a b$c'");
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
}

// Needs popen and a shell with printf. The words hold what a shell would otherwise expand, split
// or unescape.
TEST(ShellQuoted, TheShellReadsTheWordBackUnchanged) {
  for (const std::string word : {"", "a b", "it's", "$HOME", "\"x\"", "a\\b", "''", "*?[", "\n"}) {
    // The '%s' format prints its argument as it is, without interpreting backslashes or adding a
    // newline, so the output can be compared byte for byte.
    std::string command = "printf '%s' " + shell_quoted(word);
    FILE *shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, shell)) > 0) out.append(buffer, n);
    // Called once the output is read to its end; a status other than 0 would mean that the shell
    // could not run the quoted command.
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_EQ(out, word) << command;
  }
}

}  // namespace
