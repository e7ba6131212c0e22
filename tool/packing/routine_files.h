// The bindlet command's side of external routines packed beside the main
// program: the names they are called by, the checks on the files given, and
// the warning for calls that no bundled routine answers.
#ifndef BINDLET_TOOL_PACKING_ROUTINE_FILES_H
#define BINDLET_TOOL_PACKING_ROUTINE_FILES_H

#include <string>
#include <vector>

#include "packing/program_scan.h"

// The name a routine is called by: its file name without folder and last
// extension, in upper case ("lib/isPrime.rexx" is ISPRIME).
std::string routine_name(const std::string &path);

// The suffixes of the files that the interpreter's search tries for a name:
// none, then a dot and each of its extensions (routine_names.h), in order.
const std::vector<std::string> &routine_suffixes();

// True when a call that writes the name written (a string as it stands, a
// symbol in upper case) reaches the routine called name, packed from the file
// file_name (without folder), in the executable: the interpreter looks for
// written alone, then with .rexx, .rex, .cmd and .rx unless written ends in
// what it takes for one of those (ends_in_routine_extension), and the
// launcher answers the routine's file name, and its name alone or, when the
// file's extension is one of those, with it.
bool call_reaches_routine(const std::string &written, const std::string &name,
                          const std::string &file_name);

// The names written that reach the routine called name, packed from the file
// file_name, as call_reaches_routine tells: whatever is, with one of the
// interpreter's suffixes added (to a name it adds them to) or none, the file
// name or the name the launcher answers besides it. A few, some of them
// maybe twice.
std::vector<std::string> names_reaching_routine(const std::string &name,
                                                const std::string &file_name);

// True when name is a REXX symbol that names a routine: letters, digits and
// . ! ? _ @ # $, not starting with a digit or a period (that is a constant).
bool is_routine_symbol(const std::string &name);

// Checks the routine files against the program and each other: each names a
// symbol, none is given twice, no two share a name in any case, none is the
// program again, none is standard input, no file name holds a control
// character. Returns "" when sound, else the message, naming the files.
std::string check_routine_files(const std::string &program, const std::vector<std::string> &paths);

// A file packed into the executable, as bindlet read it.
struct packed_file {
  std::string path;  // as given on the command line
  std::string text;
};

// The warnings, one per name, for the routines that the program and the
// routines (files[0] is the program) call and that neither their own labels,
// nor the built-in functions of the interpreter kind, nor a bundled routine,
// nor the regutil package that one of the files loads whole answer; folders
// are those of --routine-path, where bindlet looked for them too.
// Then the calls through INTERPRET that the text shows (interpreted_calls),
// which no search follows: by name, but in a file that loads function
// packages, and those of a routine named at run time.
std::vector<std::string> unbundled_call_warnings(const std::vector<packed_file> &files,
                                                 const std::vector<std::string> &folders = {},
                                                 interpreter_kind kind = system_interpreter);

// The warnings for the routines (files[0] is the program) named like a
// built-in function of the interpreter kind: the interpreter looks for those
// before any external routine, so that such a routine never runs.
std::vector<std::string> builtin_routine_warnings(const std::vector<packed_file> &files,
                                                  interpreter_kind kind = system_interpreter);

#endif
