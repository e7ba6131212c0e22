// A light scan of a REXX program's text at build time, for what bindlet warns
// about: it reads words, strings and comments, not the language's grammar.
#ifndef BINDLET_PROGRAM_SCAN_H
#define BINDLET_PROGRAM_SCAN_H

#include <string>

// True when the word RxFuncAdd, in any case, stands in the program outside its
// comments, as a symbol or as a word inside a string (a quoted function name,
// or text handed to INTERPRET). A program that builds the name from pieces at
// run time is not seen.
bool calls_rxfuncadd(const std::string &program);

#endif
