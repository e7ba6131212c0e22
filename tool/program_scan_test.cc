// Unit tests of the build-time program scan: which texts call RxFuncAdd.
#include "program_scan.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
