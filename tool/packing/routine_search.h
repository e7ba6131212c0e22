// Routines found by their calls (--routine-path): the files in a list of
// folders that answer the calls nothing else answers, looked up as the
// interpreter looks up external routines on REGINA_MACROS.
#ifndef BINDLET_TOOL_PACKING_ROUTINE_SEARCH_H
#define BINDLET_TOOL_PACKING_ROUTINE_SEARCH_H

#include <stddef.h>

#include <string>
#include <vector>

#include "packing/routine_files.h"

// The folders of the --routine-path values, in order: each value split at its
// colons, empty parts left out.
std::vector<std::string> routine_folders(const std::vector<std::string> &values);

// The files of folder that answer a call that writes the name written (a
// string as it stands, a symbol in upper case), in the order of their names:
// regular files named written, or written with one of the suffixes .rexx,
// .rex, .cmd and .rx, in any case, that the executable answers such a call
// with (call_reaches_routine), which is any of them for a name in upper case
// and only those of its very case for one that is not. A file named written
// alone is left out when written holds a period, since its name as a routine
// would then be written less its last part. Returns false with the reason in
// *error when the folder cannot be read.
bool files_answering(const std::string &folder, const std::string &written,
                     std::vector<std::string> *paths, std::string *error);

// A routine that the search added, or a file it passed over.
struct found_routine {
  std::string name;    // upper case
  std::string path;    // its folder and file name
  std::string caller;  // the file whose call needed it
  size_t line;         // the line of that call, from 1
  std::string reason;  // why a file passed over answers no such call; "" for one added
};

// The interpreter that the files found are packed for: the kind whose
// built-in functions answer calls, the words that run its syntax checker
// (check_syntax_with; none for the system's library, check_syntax) and its
// name, which a refusal gives.
struct routine_interpreter {
  interpreter_kind kind = system_interpreter;
  std::vector<std::string> checker;
  std::string name;
};

// For each call that no label of its file, no built-in function of the
// interpreter, no regutil function that a file loads whole and no file
// of *files (files[0] is the program, the others routines) answers, looks in
// folders in order and appends the file that answers it, read whole, to
// *files and to *found; the files found are scanned in turn. A file whose
// name is that of the call with a suffix, which the call still never
// reaches, goes to *passed_over with the reason. Each file found
// must pass that interpreter's syntax check, whose message the interpreter
// prints, and hold no NUL byte. Returns false with the message in *error when
// two files of one folder answer the same call, or a file found cannot be
// read, is too large, holds a NUL byte or has a syntax error.
bool find_routines(const std::vector<std::string> &folders, std::vector<packed_file> *files,
                   std::vector<found_routine> *found, std::vector<found_routine> *passed_over,
                   std::string *error,
                   const routine_interpreter &interpreter = routine_interpreter());

#endif
