// Unit tests of the build-time program scans: which texts call RxFuncAdd and
// what a standalone executable is warned of, and which read their arguments
// as one string at their top level.
#include "packing/program_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CallsRxFuncAdd, FindsTheWordOutsideComments) {
  struct {
    const char *program;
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

TEST(RxFuncAddPackages, NamesTheLibraryOfEachCallOrNoneWhenItIsNotAString) {
  struct {
    std::string program;
    std::vector<std::pair<std::string, size_t>> uses;
  } cases[] = {
      {"call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n", {{"regutil", 1}}},
      {"say 1\nr = rxfuncadd('SqlLoadFuncs', \"rexxsql\", 'SqlLoadFuncs')\n", {{"rexxsql", 2}}},
      {"x = RxFuncAdd(n, lib, n)\n", {{"", 1}}},
      {"x = RxFuncAdd('f', 'rx' || suffix, 'f')\n", {{"", 1}}},
      // Two calls; the word in a comment or a string is no call.
      {"/* RxFuncAdd('a','b','c') */ say 'RxFuncAdd'\n"
       "call rxfuncadd 'A', 'rexxutil', 'A'; call RXFUNCADD 'B', 'rxsock', 'B'\n",
       {{"rexxutil", 2}, {"rxsock", 2}}},
      {"say RxFuncQuery('SysMkDir')\n", {}},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<std::string, size_t>> got;
    for (const package_use &u : rxfuncadd_packages(c.program)) got.push_back({u.library, u.line});
    EXPECT_EQ(got, c.uses) << c.program;
  }
}

TEST(StandalonePackageWarnings, NameEachPackageButRegutilAndTheFile) {
  const std::string other =
      " loads the function package 'rexxsql' with RxFuncAdd, but a standalone executable "
      "holds only the regutil package and loads no other";
  struct {
    const char *text;
    bool is_program;
    std::vector<std::string> warnings;
  } cases[] = {
      {"call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n"
       "call RxFuncAdd 'A', 'RexxUtil', 'A'\n",
       true,
       {}},
      {"say 1\nsay RxFuncAdd('SqlLoadFuncs', 'rexxsql', 'SqlLoadFuncs')\n",
       true,
       {"the program 'p.rexx' line 2" + other}},
      {"say RxFuncAdd('SqlLoadFuncs', 'rexxsql', 'SqlLoadFuncs')\n",
       false,
       {"the routine 'p.rexx' line 1" + other}},
      {"lib = 'rxsock'; call RxFuncAdd 'F', lib, 'F'\n",
       true,
       {"the program 'p.rexx' line 1 loads a function package named at run time with "
        "RxFuncAdd, but a standalone executable holds only the regutil package and loads no "
        "other"}},
      // A symbol that the program does not assign names regutil by its name;
      // another library given so is told as one named at run time.
      {"call RxFuncAdd SysLoadFuncs, RexxUtil, SysLoadFuncs\n", true, {}},
      {"RexxUtil = 'rexxsql'\ncall RxFuncAdd SysLoadFuncs, RexxUtil, SysLoadFuncs\n",
       true,
       {"the program 'p.rexx' line 2 loads a function package named at run time with "
        "RxFuncAdd, but a standalone executable holds only the regutil package and loads no "
        "other"}},
      {"say 'no call of it'\n", true, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(standalone_package_warnings(c.text, "p.rexx", c.is_program), c.warnings) << c.text;
  }
}

TEST(LineReadingOneArgument, FindsTopLevelParsesWithoutAComma) {
  struct {
    std::string program;
    size_t line;
  } cases[] = {
      // Read as one string: the line of the first such clause.
      {"parse arg a b\nsay a b\n", 1},
      {"arg n\nsay n\n", 1},
      {"parse upper arg x .\n", 1},
      {"PARSE LOWER ARG x\n", 1},
      {"parse caseless arg x\n", 1},
      {"parse upper caseless arg a b c d e f g h i j k\n", 1},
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
      {"parse arg a b c d e f g h i j k, l\n", 0},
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
    EXPECT_EQ(line_reading_one_argument(c.program), c.line) << c.program;
  }
}

}  // namespace

namespace {

// The calls as "NAME@LINE" words, in order.
std::string calls_of(const std::string &program) {
  std::string out;
  for (const routine_call &c : external_calls(program)) {
    if (!out.empty()) out += ' ';
    out += c.name + "@" + std::to_string(c.line);
  }
  return out;
}

TEST(ExternalCalls, FindsCallsThatNoLabelOrBuiltinAnswers) {
  struct {
    const char *program;
    const char *calls;
  } cases[] = {
      // Functions in expressions, CALL, and names in any case.
      {"x = helper(3)\n", "HELPER@1"},
      {"say 1\nsay 2 + isPrime(7) * 3\n", "ISPRIME@2"},
      {"call sortlist\n", "SORTLIST@1"},
      {"call SortList 1, 2\n", "SORTLIST@1"},
      {"if a then call fix; else call mend\n", "FIX@1 MEND@1"},
      {"if a then\n  call fix\n", "FIX@2"},
      {"select\n when a then call one\n otherwise call two\nend\n", "ONE@2 TWO@3"},
      {"say f(g(1), h (2))\n", "F@1 G@1"},  // h (2) is a concatenation
      {"x = a.b(1)\n", "A.B@1"},
      // Once per name, at its first call.
      {"x = twice(1)\ny = TWICE(2)\ncall twice\n", "TWICE@1"},
      // Quoted names; a string is no label's name.
      {"x = 'helper'(3)\n", "HELPER@1"},
      {"call \"Helper\" 4\n", "HELPER@1"},
      {"x = 'here'(1)\nexit\nhere: return 1\n", "HERE@1"},
      // Labels, defined before or after the call, answer calls by symbol.
      {"x = later(1)\nexit\nlater: return arg(1)\n", ""},
      {"earlier: return 1\ncall earlier\n", ""},
      {"call lbl\nexit\nlbl : procedure\nreturn\n", ""},
      {"x = 1; y: return\ncall y\n", ""},
      // Built-in functions in any case, by symbol or by string.
      {"say length('abc') Substr('abc', 2) 'LEFT'('a', 3)\n", ""},
      {"call lineout , 'x'\ncall SysSleep 1\n", "SYSSLEEP@2"},
      // Not calls: conditions, SIGNAL, keywords before a parenthesis, hex and
      // binary strings, variables named CALL, numbers.
      {"call on error name handler\ncall off syntax\n", ""},
      {"signal on syntax\nsignal elsewhere\nsignal value(x)\n", ""},
      {"do while(i < 3) until(j)\nend\nif(a) then nop\nreturn(1)\n", ""},
      {"x = 'ff'x(1)\ny = '0101'b(2)\n", ""},
      {"call = 3\nsay call(1)\n", "CALL@2"},
      // THEN, CALL and others are no keywords inside an expression; the clause
      // end after a CALL taken for one still ends the clause.
      {"say d - then call\ncall next\n", "NEXT@2"},
      {"x = 2(3)\n", ""},
      // Comments and strings hide what they hold; their lines still count.
      {"/* x = hidden(1)\n*/ say 'also(2)'\n-- call gone\ny = shown(3)\n", "SHOWN@4"},
      {"say 'a\nb' c(1)\n", "C@2"},
      {"say 'it''s(1)' f(2)\n", "F@1"},
      {"x = 1\r\ny = g(1)\rcall h\n", "G@2 H@3"},
      // A tab ends a line comment, as the interpreter reads it.
      {"-- note\tcall shown\n--\t/* x = hidden(1)\n*/ y = f(2)\n", "SHOWN@1 F@3"},
      // A comma at the end of a line continues the clause.
      {"x = 1,\n  + f(2)\n", "F@2"},
      {"say ,\ncall x\n", ""},
      {"#!/usr/bin/regina\ncall first\n", "FIRST@2"},
      // Names registered with RxFuncAdd come from a function package.
      {"call RxFuncAdd 'SysLoadFuncs', 'mylib', 'SysLoadFuncs'\ncall SysLoadFuncs\n"
       "call SysSleep 1\n",
       "SYSSLEEP@3"},
      {"if rxfuncadd(\"SysCls\", 'regutil', 'SysCls') = 0 then call syscls\n", ""},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(calls_of(c.program), c.calls) << c.program;
}

// The built-in functions of the interpreter built for, and the functions of
// regutil once the program loads it: whole with SysLoadFuncs (named by
// strings or symbols, from regutil or rexxutil), or one by one.
TEST(ExternalCalls, KnowTheInterpreterAndTheRegutilPackage) {
  struct {
    const char *program;
    interpreter_kind kind;
    const char *calls;
  } cases[] = {
      {"say getenv('HOME')\ncall getcaller\nx = getpath()\n", system_interpreter,
       "GETENV@1 GETCALLER@2"},
      {"say getenv('HOME')\ncall getcaller\nx = getpath()\n", standalone_interpreter, "GETPATH@3"},
      {"say GetEnv('HOME') 'GETENV'('PATH')\n", standalone_interpreter, ""},
      {"call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\ncall SysLoadFuncs\n"
       "call SysSleep 1\nsay SysFileTree('*', 'f.') 'SysMkDir'('x') helper()\n",
       system_interpreter, "HELPER@4"},
      {"call rxfuncadd sysloadfuncs, rexxutil, sysloadfuncs\ncall sysloadfuncs\n"
       "say systempfilename('x.nnn')\n",
       standalone_interpreter, ""},
      {"if RxFuncAdd('SysLoadFuncs', 'RexxUtil', 'SysLoadFuncs') = 0 then call SysLoadFuncs\n"
       "call SysCls\n",
       system_interpreter, ""},
      // One function registered: only that one.
      {"call RxFuncAdd 'SysSleep', 'regutil', 'SysSleep'\ncall SysSleep 1\n"
       "x = SysFileTree('*', 'f.')\n",
       system_interpreter, "SYSFILETREE@3"},
      {"call rxfuncadd syssleep, regutil, syssleep\ncall syssleep 1\n", system_interpreter, ""},
      // A library named at run time, or another package's SysLoadFuncs, is
      // not regutil; nor is a name built from pieces.
      {"lib = 'regutil'\ncall RxFuncAdd 'SysLoadFuncs', lib, 'SysLoadFuncs'\ncall SysLoadFuncs\n"
       "call SysSleep 1\n",
       system_interpreter, "SYSSLEEP@4"},
      {"call RxFuncAdd 'SysLoadFuncs', 'otherutil', 'SysLoadFuncs'\ncall SysSleep 1\n",
       standalone_interpreter, "SYSSLEEP@2"},
      {"call RxFuncAdd pre || 'Sleep', 'regutil', 'SysSleep'\ncall pre\n", system_interpreter,
       "PRE@2"},
  };
  for (const auto &c : cases) {
    std::string out;
    for (const routine_call &call : external_calls(c.program, c.kind)) {
      out += (out.empty() ? "" : " ") + call.name + "@" + std::to_string(call.line);
    }
    EXPECT_EQ(out, c.calls) << c.program;
  }
}

TEST(InterpretedCalls, FindsTheCallsThatAStringOfInterpretShows) {
  struct {
    const char *program;
    const char *calls;  // NAME@LINE, "?" for a routine named at run time
  } cases[] = {
      {"interpret 'call greet'\n", "GREET@1"},
      {"interpret 'x = helper(1)'; say x\n", "HELPER@1"},
      {"interpret 'call' name\n", "?@1"},
      // Pieces of a text built at run time are no clauses of their own.
      {"interpret \"x = '\"here\"HELPER.rexx'(arg(1))\"\n", ""},
      {"interpret 'x =' helper '(1)'\n", ""},
      {"say 1\nINTERPRET \"CALL \" || name || ' 1'\n", "?@2"},
      {"if a then interpret 'call fix; call mend'\n", "FIX@1 MEND@1"},
      // No call in the strings: built-in functions, plain text, other instructions.
      {"interpret 'say length(x)'\n", ""},
      {"interpret code\n", ""},
      {"say 'interpret call greet'\n", ""},
      {"interpret = 'call greet'\n", ""},
      // The clause ends the instruction.
      {"interpret 'nop'; say 'call'\n", ""},
      {"call greet\n", ""},
  };
  for (const auto &c : cases) {
    std::string got;
    for (const routine_call &call : interpreted_calls(c.program)) {
      got += (got.empty() ? "" : " ") + (call.name.empty() ? std::string("?") : call.name) + "@" +
             std::to_string(call.line);
    }
    EXPECT_EQ(got, c.calls) << c.program;
  }
}

TEST(FindNulByte, NamesTheLineAndColumnOfTheFirst) {
  struct {
    std::string text;
    bool found;
    size_t line, column;
  } cases[] = {
      {"say 'a'\n", false, 0, 0},
      {"", false, 0, 0},
      {std::string("\0", 1), true, 1, 1},
      {std::string("say \"hi\"\0say 'b'\n", 17), true, 1, 9},
      {std::string("say 1\nsay \"a\0b\"\n\0", 16), true, 2, 7},
      // Carriage returns end lines as the interpreter counts them.
      {std::string("a\r\nb\rcd\0", 8), true, 3, 3},
      {std::string("a\n\n\0\0", 5), true, 3, 1},
  };
  for (const auto &c : cases) {
    size_t line = 0, column = 0;
    EXPECT_EQ(find_nul_byte(c.text, &line, &column), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(line, c.line) << c.text;
      EXPECT_EQ(column, c.column) << c.text;
    }
  }
}

TEST(IsBuiltinFunction, KnowsTheInterpretersFunctionsInAnyCase) {
  for (const char *name : {"LENGTH", "length", "SubStr", "ABBREV", "XRANGE", "RxFuncAdd", "D2X"})
    EXPECT_TRUE(is_builtin_function(name)) << name;
  for (const char *name : {"HELPER", "SysLoadFuncs", "", "LENGTHS", "A", "GETENV"})
    EXPECT_FALSE(is_builtin_function(name)) << name;
  // The standalone interpreter's: GETENV and GETCALLER, no GETPATH.
  for (const char *name : {"GetEnv", "GETCALLER", "LENGTH", "xrange"})
    EXPECT_TRUE(is_builtin_function(name, standalone_interpreter)) << name;
  for (const char *name : {"GETPATH", "SysLoadFuncs", "GETENVS"})
    EXPECT_FALSE(is_builtin_function(name, standalone_interpreter)) << name;
  for (interpreter_kind kind : {system_interpreter, standalone_interpreter}) {
    for (const std::string &name : builtin_function_names(kind))
      EXPECT_TRUE(is_builtin_function(name, kind)) << name;
  }
  EXPECT_TRUE(is_regutil_function("SysFileTree"));
  EXPECT_TRUE(is_regutil_function("REGSTEMREAD"));
  EXPECT_FALSE(is_regutil_function("SysHelper"));
}

}  // namespace
