// A light scan of a REXX program's text at build time, for what bindlet warns
// about: it reads words, strings and comments, not the language's grammar.
#ifndef BINDLET_TOOL_PACKING_PROGRAM_SCAN_H
#define BINDLET_TOOL_PACKING_PROGRAM_SCAN_H

#include <stddef.h>

#include <string>
#include <vector>

// True when the word RxFuncAdd, in any case, stands in the program outside its
// comments, as a symbol or as a word inside a string (a quoted function name,
// or text handed to INTERPRET). A program that builds the name from pieces at
// run time is not seen.
bool calls_rxfuncadd(const std::string &program);

// The interpreter whose built-in functions a scan knows: the system's, which
// shared builds link (Regina 3.6 on Debian 12), or the standalone one that
// the set-up builds (3.9.5), which has GETENV and GETCALLER built in and no
// GETPATH.
enum interpreter_kind { system_interpreter, standalone_interpreter };

// A function package that the program loads: the library that a call of
// RxFuncAdd names, as a string, at a line counted from 1; "" for a library
// that the call does not name as a string (a variable, an expression).
// function is the name it registers, in upper case, when a string or a
// symbol gives it (a symbol that no assignment changed stands for its name),
// and symbol_library the library given by such a symbol, in upper case.
struct package_use {
  std::string library;
  size_t line;
  std::string function;
  std::string symbol_library;
};

// The packages of the program's calls of RxFuncAdd (as a function or by
// CALL) whose arguments stand in its text, in the order of the calls.
std::vector<package_use> rxfuncadd_packages(const std::string &program);

// True when the program registers every function of the regutil package:
// RxFuncAdd of SysLoadFuncs from regutil or rexxutil, in any case.
bool loads_regutil(const std::string &program);

// True when name, in any case, is a function of the regutil package.
bool is_regutil_function(const std::string &name);

// What a standalone executable, which holds the regutil package (as regutil
// or rexxutil, in any case) and loads no other, is warned of in a file (the
// program when is_program, else a routine, at path): a line for each call of
// RxFuncAdd that loads another package or one named at run time.
std::vector<std::string> standalone_package_warnings(const std::string &text,
                                                     const std::string &path, bool is_program);

// The line, counted from 1, of the first clause before the program's first
// label that reads the program's arguments as one string: ARG, or PARSE ARG
// (also with UPPER, LOWER or CASELESS), with a template that holds no comma.
// 0 when there is none. Clauses are cut at semicolons, at line ends that no
// comma continues, and after THEN, ELSE and OTHERWISE.
size_t line_reading_one_argument(const std::string &program);

// A routine that a program calls by name, and the line of its first call.
struct routine_call {
  std::string name;  // upper case
  size_t line;       // counted from 1
  std::string
      written;  // as the first call writes it: a string as it stands, a symbol in upper case
};

// The routines the program calls, by CALL or as a function (a symbol or a
// string right before "("), that it does not hold itself and that are not
// built-in functions, in the order of their first calls. A label of the
// program holds a routine for the calls by symbol; a call by string, which
// the interpreter never resolves to a label, counts even then. A name given
// to RxFuncAdd as a string is left out: a function package answers it. CALL
// ON and CALL OFF set up conditions and call nothing; SIGNAL never calls.
// Once the program loads regutil whole (loads_regutil), its functions count
// as answered too. The built-in functions are those of kind.
std::vector<routine_call> external_calls(const std::string &program,
                                         interpreter_kind kind = system_interpreter);

// The routines that the program calls through INTERPRET where the text of
// the call is the instruction's one string ("interpret 'call greet'",
// "interpret 'x = greet(1)'", as external_calls finds them in the string, at
// the string's line), and, with the name "", each INTERPRET with a string
// that ends in CALL, which calls a routine named at run time ("interpret
// 'call' name"). The search for routines cannot see these calls.
std::vector<routine_call> interpreted_calls(const std::string &program);

// Where the first NUL byte of text stands: its line, counted from 1 as the
// interpreter counts them (a line ends at a line feed, at a carriage return
// and at the two together), and its column, the bytes from the line's start,
// from 1. False when text holds none.
bool find_nul_byte(const std::string &text, size_t *line, size_t *column);

// Why a file whose text is text cannot be packed, "" when it can: the
// interpreter reads a program in memory only up to its first NUL byte, so
// that packed, what follows would silently not run (and a NUL in a string
// would end it unmatched).
std::string nul_byte_refusal(const std::string &text);

// True when name, in any case, is a built-in function of the interpreter kind.
bool is_builtin_function(const std::string &name, interpreter_kind kind = system_interpreter);

// The built-in functions of the interpreter kind, in upper case and sorted.
std::vector<std::string> builtin_function_names(interpreter_kind kind = system_interpreter);

#endif
