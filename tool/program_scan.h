// A light scan of a REXX program's text at build time, for what bindlet warns
// about: it reads words, strings and comments, not the language's grammar.
#ifndef BINDLET_PROGRAM_SCAN_H
#define BINDLET_PROGRAM_SCAN_H

#include <stddef.h>

#include <string>

// True when the word RxFuncAdd, in any case, stands in the program outside its
// comments, as a symbol or as a word inside a string (a quoted function name,
// or text handed to INTERPRET). A program that builds the name from pieces at
// run time is not seen.
bool calls_rxfuncadd(const std::string &program);

// The line, counted from 1, of the first clause before the program's first
// label that reads the program's arguments as one string: ARG, or PARSE ARG
// (also with UPPER, LOWER or CASELESS), with a template that holds no comma.
// 0 when there is none. Clauses are cut at semicolons, at line ends that no
// comma continues, and after THEN, ELSE and OTHERWISE.
size_t line_reading_one_argument(const std::string &program);

#endif
