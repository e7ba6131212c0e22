// The build-time syntax check: the REXX interpreter itself parses each file
// that bindlet packs, without running it, so that a program with a syntax
// error is refused before it can fail in its users' hands.
#ifndef BINDLET_SYNTAX_CHECK_H
#define BINDLET_SYNTAX_CHECK_H

#include <rexxsaa.h>

#include <string>
#include <vector>

enum syntax_status {
  syntax_ok,         // the interpreter parsed the text, or it holds no clause
  syntax_error,      // the interpreter has printed its message on standard error
  syntax_unchecked,  // the interpreter could not finish (out of memory, say, or a
                     // crash); the reason is in *error, after any message of its own
};

// Parses text, the whole of one file, with the interpreter's tokenize-only
// mode, as the packed executable would hand it over (up to its first NUL),
// under name, which the interpreter's messages show with its control bytes
// escaped. Runs nothing of the program, and the interpreter in a child
// process, so that this process is left as it was. A text with no clause
// passes without reaching the interpreter, which crashes on one.
syntax_status check_syntax(const std::string &text, const std::string &name, std::string *error);

// One text to check and the name the interpreter's messages give it.
struct syntax_input {
  const std::string *text;
  std::string name;
};

// check_syntax of each input in turn, all in one child process, as far as the
// first that does not pass: its status, with its index in *failed
// (inputs.size() when every one passes). Many routines are checked in the
// time of a few.
syntax_status check_syntax_each(const std::vector<syntax_input> &inputs, size_t *failed,
                                std::string *error);

// check_syntax by another interpreter's checker, the tokenizer of a
// standalone interpreter (tokenizer_source in targets/tokenizer.h): the words that
// run it, its path after qemu-user's for another architecture. The text goes
// to it through a file in the folder for temporary files.
syntax_status check_syntax_with(const std::vector<std::string> &checker, const std::string &text,
                                const std::string &name, std::string *error);

// The interpreter's tokenize-only call on text, under name: RexxStart's
// status, with the tokenized image the interpreter hands back in *image (its
// memory; empty when it made none). For a child process only: the
// interpreter changes the process it runs in.
long tokenize_program(const std::string &text, const std::string &name, RXSTRING *image);

#endif
