// Unit tests of the record generator's escaping and of the record it writes.
#include "record_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that text put into a generated record cannot alter the source around it, and that the
// record's fields agree with each other and with the input. The generated source is never compiled
// here: field cuts values out of it as text, so the tests depend on the exact spelling and spacing
// of its declarations. The last two tests compare whole sources, to show what may differ between
// two records.
TEST(CStringLiteral, EscapesEverythingThatCouldChangeTheSource) {
  struct {
    std::string in;
    // The expected escapes are octal with three digits, the most that C reads for one, so the next
    // character stays separate. In hexadecimal, a line feed before "b" would be read as the single
    // escape \x0ab.
    const char *out;
  } cases[] = {
      {"plain name", "\"plain name\""},
      {"\"", "\"\\042\""},
      {"\\", "\"\\134\""},
      {"?\?=", "\"\\077\\077=\""},
      {"a\nb\r", "\"a\\012b\\015\""},
      {std::string("\0\x01\x7f\xff", 4), "\"\\000\\001\\177\\377\""},
      {"*/ //", "\"*/ //\""},
      {"", "\"\""},
  };
  for (const auto &c : cases) EXPECT_EQ(c_string_literal(c.in), c.out);
}

TEST(CommentSafe, KeepsOnlyHarmlessCharacters) {
  EXPECT_EQ(comment_safe("hello.rexx"), "hello.rexx");
  EXPECT_EQ(comment_safe("a*/b\\\nc d"), "a__b__c_d");
}

// The values of one field of a record source, such as "int32_t original_length = ".
std::string field(const std::string &source, const std::string &prefix) {
  size_t at = source.find(prefix);
  // A marker rather than an empty string, as an empty value could pass for a real one; std::stoi
  // throws on it.
  if (at == std::string::npos) return "<missing>";
  at += prefix.size();
  // The value ends at the first semicolon that closes a line, so a value holding that pair itself
  // would be cut short.
  return source.substr(at, source.find(";\n", at) - at);
}

TEST(MakeRecordSource, WritesPiecesOfAHundredAndTheStageLengths) {
  std::string program;
  // 7919 and 1000 share no factor, so the numbers run 0, 919, 838 and so on, and each below 1000
  // comes up exactly twice: varied text, yet the same on every run.
  for (int i = 0; i < 2000; ++i) program += "say 'line " + std::to_string(i * 7919 % 1000) + "'\n";
  std::string source, error;
  ASSERT_TRUE(
      make_record_source(program, "prog.rexx", {0, ""}, call_type_subroutine, &source, &error))
      << error;
  EXPECT_EQ(field(source, "int32_t original_length = "), std::to_string(program.size()));
  int compressed = std::stoi(field(source, "int32_t compressed_length = "));
  EXPECT_EQ(field(source, "int32_t encrypted_length = "), std::to_string(compressed));
  int encoded = std::stoi(field(source, "int32_t encoded_length = "));
  // Four characters stand for each three bytes begun: 100 bytes give 102 / 3 = 34 groups, or 136
  // characters.
  EXPECT_EQ(encoded, (compressed + 2) / 3 * 4);
  EXPECT_EQ(field(source, "const char *const ProgramName = "), "\"prog.rexx\"");
  EXPECT_EQ(field(source, "int32_t key_length = "), "0");
  EXPECT_EQ(field(source, "const char key_digest[] = "), "\"\"");
  EXPECT_EQ(field(source, "const int32_t call_type = "), "call_type_subroutine");

  // Every table entry but the last two holds 100 characters; they add up.
  size_t at = 0;
  int total = 0, entries = 0, last = -1;
  while ((at = source.find("    {", at)) != std::string::npos) {
    // Steps over the four spaces and the brace, so that std::stoi starts at the entry's count.
    at += 5;
    int n = std::stoi(source.substr(at));
    if (n == 0) break;
    // An entry is checked only once another follows it, which lets the final one be shorter than
    // 100.
    if (last >= 0) {
      EXPECT_EQ(last, 100) << "entry " << entries;
    }
    last = n;
    total += n;
    ++entries;
  }
  EXPECT_EQ(total, encoded);
  EXPECT_GE(last, 1);
  EXPECT_LE(last, 100);
  // Rounds up: 250 characters would need 349 / 100 = 3 entries.
  EXPECT_EQ(entries, (encoded + 99) / 100);
}

TEST(MakeRecordSource, SameInputsGiveTheSameBytes) {
  std::string a, b, error;
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &a, &error));
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &b, &error));
  EXPECT_EQ(a, b);
}

TEST(MakeRecordSource, CallTypeHasAFieldOfItsOwn) {
  std::string subroutine, command, error;
  ASSERT_TRUE(
      make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &subroutine, &error));
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_command, &command, &error));
  EXPECT_EQ(field(command, "const int32_t call_type = "), "call_type_command");
  // Nothing else changes: the program's fields keep their values.
  std::string line = "const int32_t call_type = call_type_subroutine;\n";
  size_t at = subroutine.find(line);
  // Must stop the test here, since replace throws when given npos as its position.
  ASSERT_NE(at, std::string::npos);
  subroutine.replace(at, line.size(), "const int32_t call_type = call_type_command;\n");
  EXPECT_EQ(subroutine, command);
}

}  // namespace
