// Unit tests of the bundled routines: their files in the served folder,
// calls of them by a program in memory, run by the interpreter's own search,
// and their disclosure.
#include "routines.h"

#include <gtest/gtest.h>
#include <rexxsaa.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bindlet.h"
#include "packing/record_writer.h"
#include "record.h"

// The routine table the launcher code reads; each test fills it in.
routine_record routine_table[8];
int32_t routine_count;

namespace {

struct packed_routine {
  std::string name, file_name, text;
  bool damaged = false;  // lengths that disagree: expanding it fails
};

// Pieces stay here while the table points at them.
std::vector<std::vector<std::string>> piece_texts;
std::vector<std::vector<progline_entry>> piece_tables;

void install_routines(const std::vector<packed_routine> &routines) {
  ASSERT_LT(routines.size(), sizeof routine_table / sizeof routine_table[0]);
  piece_texts.assign(routines.size(), {});
  piece_tables.assign(routines.size(), {});
  for (size_t i = 0; i < routines.size(); ++i) {
    std::string stream;
    ASSERT_TRUE(compress_program(routines[i].text, &stream));
    std::string text = encode_6bit(stream);
    for (size_t at = 0; at < text.size(); at += piece_length)
      piece_texts[i].push_back(text.substr(at, piece_length));
    for (const std::string &p : piece_texts[i])
      piece_tables[i].push_back({static_cast<int32_t>(p.size()), p.c_str()});
    piece_tables[i].push_back({0, nullptr});
    routine_table[i] = {routines[i].name.c_str(),
                        routines[i].file_name.c_str(),
                        piece_tables[i].data(),
                        static_cast<int32_t>(routines[i].text.size()),
                        0,
                        static_cast<int32_t>(stream.size()),
                        static_cast<int32_t>(text.size()) + (routines[i].damaged ? 4 : 0)};
  }
  routine_table[routines.size()] = {nullptr, nullptr, nullptr, 0, 0, 0, 0};
  routine_count = static_cast<int32_t>(routines.size());
}

// The folder the routines are served in: named after an executable, which
// is a file, so that there is no such folder on disk.
const char *const executable = "/usr/bin/env";

// Runs program through the interpreter with the routines served; returns
// its result string, or "<status N>" when the interpreter fails.
std::string run_with_routines(const std::string &program) {
  EXPECT_TRUE(serve_routines(executable));
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], const_cast<char *>(program.data()), program.size());
  MAKERXSTRING(instore[1], nullptr, 0);
  RXSTRING result;
  MAKERXSTRING(result, nullptr, 0);
  short rc = 0;
  long status = RexxStart(0, nullptr, "main.rexx", instore, command_environment, RXSUBROUTINE,
                          nullptr, &rc, &result);
  std::string out = status != 0 ? "<status " + std::to_string(status) + ">"
                                : std::string(result.strptr, result.strlength);
  if (result.strptr != nullptr) RexxFreeMemory(result.strptr);
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
  release_routines();
  return out;
}

const std::vector<packed_routine> sample = {
    {"GREET", "greet.rexx", "parse source . how name\nx = 'greet'\nreturn how name arg(1)\n"},
    {"NOTHING", "Nothing.cmd", "return\n"},
    {"ISPRIME", "isPrime.rexx",
     "n = arg(1); if n < 2 then return 0\ndo i = 2 while i * i <= n\n"
     "  if n // i = 0 then return 0\nend\nreturn 1\n"},
    {"BROKEN", "broken.rexx", "return 1\n", true},
};

TEST(FindRoutineFile, IsTheNameInUpperCaseWithTheExtensionTheSearchTries) {
  install_routines(sample);
  struct {
    const char *name;
    int index;
  } cases[] = {
      {"GREET.rexx", 0},       {"GREET", -1},
      {"greet.rexx", 0},       {"GREET.REXX", -1},
      {"NOTHING.cmd", 1},      {"Nothing.cmd", 1},
      {"NOTHING", -1},         {"ISPRIME.rexx", 2},
      {"isPrime.rexx", 2},     {"isprime.rexx", -1},
      {"IsPrime.rexx", -1},    {"GREE.rexx", -1},
      {"GREETS.rexx", -1},     {"", -1},
      {"GREET.rexx.rexx", -1}, {"greet", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(find_routine_file(c.name), c.index) << c.name;
  // An extension the search does not try, or none: the name alone.
  // The table points into the routines, which stay here while it is read.
  const std::vector<packed_routine> unsearched = {{"TOOL", "tool.txt", "return 1\n"},
                                                  {"PLAIN", "plain", "return 2\n"},
                                                  {"UP", "up.REXX", "return 3\n"}};
  install_routines(unsearched);
  EXPECT_EQ(find_routine_file("TOOL"), 0);
  EXPECT_EQ(find_routine_file("PLAIN"), 1);
  EXPECT_EQ(find_routine_file("UP"), 2);
  EXPECT_EQ(find_routine_file("tool.txt"), 0);
  EXPECT_EQ(find_routine_file("up.REXX"), 2);
  for (const char *name : {"TOOL.txt", "PLAIN.rexx", "UP.REXX", "UP.rexx", "tool"})
    EXPECT_EQ(find_routine_file(name), -1) << name;
}

TEST(RunRoutines, CallsRunAsExternalRoutinesFromMemory) {
  install_routines(sample);
  // PARSE SOURCE tells a CALL from a function call and names the served
  // file; the routine's variables are its own; a CALL without a result
  // drops RESULT.
  EXPECT_EQ(
      run_with_routines("x = 'main'\n"
                        "a = greet(1)\n"
                        "call GREET 2\n"
                        "b = result\n"
                        "call nothing\n"
                        "return a '|' b '|' x '|' symbol('RESULT')\n"),
      "FUNCTION /usr/bin/env/GREET.rexx 1 | SUBROUTINE /usr/bin/env/GREET.rexx 2 | main | LIT");
  EXPECT_EQ(run_with_routines("s = ''\n"
                              "do n = 1 to 20; if isprime(n) then s = s n; end\n"
                              "return strip(s)\n"),
            "2 3 5 7 11 13 17 19");
  // A function that returns nothing is the caller's error 44.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_with_routines("return nothing()\n"), "<status -44>");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error 44"), std::string::npos) << err;
}

TEST(RunRoutines, ARoutineIsExpandedOnlyWhenCalled) {
  install_routines(sample);
  // BROKEN cannot be expanded, which only a call of it shows: the program
  // ends there, rather than leave the call to a file or command of the name.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_with_routines("return greet(3)\n"), "FUNCTION /usr/bin/env/GREET.rexx 3");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EXIT(run_with_routines("return broken()\n"), testing::ExitedWithCode(1),
              "^Embedded program record is damaged.\n");
}

TEST(DiscloseRoutines, EachFollowsItsFileNameBetweenTheBanners) {
  std::vector<packed_routine> two(sample.begin(), sample.begin() + 2);
  install_routines(two);
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(disclose_routines(f, "<first>\n", "<last>\n"));
  std::string out(4096, '\0');
  rewind(f);
  out.resize(fread(&out[0], 1, out.size(), f));
  fclose(f);
  EXPECT_EQ(out, "greet.rexx\n<first>\n" + sample[0].text + "<last>\nNothing.cmd\n<first>\n" +
                     sample[1].text + "<last>\n");
}

}  // namespace
