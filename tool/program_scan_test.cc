// Unit tests of the build-time program scans: which texts call RxFuncAdd, and
// which read their arguments as one string at their top level.
#include "program_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds tables of short REXX texts to the two build-time scans and compares each answer with the
// one written beside it. Every row is scanned on its own, so rows share no state and their order
// does not matter. Many rows are near misses of others, where a small change in a comment, quote,
// label or comma turns the answer.
TEST(CallsRxFuncAdd, FindsTheWordOutsideComments) {
  struct {
    // A plain pointer will do because no row here holds a NUL byte; the std::string made from it
    // at the call would end at the first one.
    const char *program;
    // An unclosed comment hides the word up to the end of the text, while an unclosed string still
    // shows it. The row with rxfuncadd.1 is false because the dot makes the word part of a longer
    // symbol.
    bool calls;
  } cases[] = {
      {"call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n", true},
      {"rc = rxfuncadd('SysLoadFuncs', 'regutil', 'SysLoadFuncs')\n", true},
      {"if RXFUNCADD(a,b,c) then nop", true},
      {"x = 'RxFuncAdd'('SysLoadFuncs', 'regutil', 'SysLoadFuncs')\n", true},
      {"interpret \"call RxFuncAdd 'f', 'lib', 'f'\"\n", true},
      {"say 'a--b' /* c */ RxFuncAdd('f','l','f')\n", true},
      {"say 1\n/* a /* nested */ */ call RxFuncAdd 'f','l','f'", true},
      {"/* RxFuncAdd */ say 1\n", false},
      {"/* a /* RxFuncAdd */ still a comment */ say 1\n", false},
      {"say 1 -- call RxFuncAdd 'f','l','f'\n", false},
      // A carriage return ends a line comment and the "#!" line, as a line feed does.
      {"say 1 -- a comment\rcall RxFuncAdd 'f','l','f'\n", true},
      {"#!/usr/bin/regina\rcall RxFuncAdd 'f','l','f'\n", true},
      {"say myRxFuncAdd RxFuncAdded RxFuncQuery('f') rxfuncadd.1\n", false},
      {"#!/usr/bin/env rxfuncadd\nsay 1\n", false},
      {"/* RxFuncAdd never closed", false},
      {"say 'RxFuncAdd never closed", true},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(calls_rxfuncadd(c.program), c.calls) << c.program;
}

TEST(LineReadingOneArgument, FindsTopLevelParsesWithoutAComma) {
  struct {
    // A std::string, not a pointer, since one row has a NUL byte after "say 1" and needs an
    // explicit length to keep the text behind it.
    std::string program;
    size_t line;
  } cases[] = {
      // Read as one string: the line of the first such clause.
      {"parse arg a b\nsay a b\n", 1},
      {"arg n\nsay n\n", 1},
      {"parse upper arg x .\n", 1},
      {"PARSE LOWER ARG x\n", 1},
      {"parse caseless arg x\n", 1},
      {"/* a header\n   of two lines */\nsay 'hi'\nparse arg a b\n", 4},
      {"#!/usr/bin/regina\nparse arg a\n", 2},
      {"say 1; arg n; say n\n", 1},
      {"if arg() > 0 then parse arg first rest\n", 1},
      {"if arg() = 0\nthen nop\nelse arg n\n", 3},
      {"select\n  when 1 then nop\n  otherwise parse arg x\nend\n", 3},
      {"do\n  parse arg a b\nend\n", 2},
      {"say 'a',\n  'b'\nparse arg x\n", 3},
      {"parse arg a b /* , */\n", 1},
      {"parse arg a ',' b\n", 1},
      {"parse arg then else\n", 1},
      {"say 'x:'; parse arg a\n", 1},
      {"x = 1 -- label:\nparse arg a\n", 2},
      {"say 1 -- a comment a carriage return ends\rparse arg a\r\n", 2},
      {"parse arg a b\nexit\nf: parse arg c, d\n", 1},
      // Several arguments, or none, or not at the top level.
      {"parse arg a, b\n", 0},
      {"parse upper arg a,,c\n", 0},
      {"parse arg a,\n  b\n", 0},
      {"parse arg a, /* the second */\n  b\n", 0},
      {"say f(1)\nexit\nf: parse arg a b\nreturn a\n", 0},
      {"main:\nparse arg a b\n", 0},
      {"/* parse arg a b */\nsay 1\n", 0},
      {"-- parse arg a b\nsay 1\n", 0},
      {"/* never closed\nparse arg a b\n", 0},
      {"say 'parse arg a b'\n", 0},
      {"say \"it\"\"s\"; say 'parse arg a b'\n", 0},
      {"arg = 5\nsay arg\n", 0},
      {"parse = 5\n", 0},
      {"parse arg\n", 0},
      {"parse value x with a b\n", 0},
      {"parse var line a b\n", 0},
      {"n = arg(1)\nsay n\n", 0},
      {"say myparse arg a\n", 0},
      {std::string("say 1\0parse arg a b\n", 21), 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    // A failed row prints its program and the loop goes on, so one run shows all the rows that
    // fail.
    EXPECT_EQ(line_reading_one_argument(c.program), c.line) << c.program;
  }
}

}  // namespace
