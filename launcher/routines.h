// External routines packed beside the main program: their files, served to
// the interpreter's own search for external routines from memory, and their
// part of the disclosure.
#ifndef BINDLET_ROUTINES_H
#define BINDLET_ROUTINES_H

#include <stddef.h>
#include <stdio.h>

// The launcher's routine code is linked only into executables whose record
// has routines: such a record refers to routine_support, which lives beside
// the code below. The launcher declares the entry points weak, so that
// without routines they are null and none of this code is in the executable.
// routines.cc, which defines them, declares them plainly: a weak definition
// is one that a Windows link leaves the weak references unresolved against.
extern const char routine_support[];
#ifdef BINDLET_ROUTINES_DEFINED_HERE
#define BINDLET_ROUTINE_ENTRY
#else
#define BINDLET_ROUTINE_ENTRY __attribute__((weak))
#endif

// Serves the record's routines as files of a folder that the interpreter
// searches first, named after the executable (program_path, a file, so that
// no such folder exists on disk). Returns false after its message when they
// cannot be served: the program must not run without them, or its calls
// would reach files and commands of the same names.
BINDLET_ROUTINE_ENTRY bool serve_routines(const char *program_path);

// True when the routine table agrees with routine_count and each routine's
// lengths and pieces with each other (record_check.h); else false after the
// message that names the damage.
BINDLET_ROUTINE_ENTRY bool routines_are_sound();

// Ends the serving and releases the routines' texts once the program has ended.
BINDLET_ROUTINE_ENTRY void release_routines();

// The index in routine_table of the routine whose file the search opens as
// name in the served folder, or -1. A routine has two names there: its own
// file name, as a folder of the files would have it, and its name in upper
// case with its file's extension when that is one the interpreter tries
// (routine_names.h), else its name alone: the file the interpreter looks
// for when the routine is called by its symbol.
int find_routine_file(const char *name);

// Writes every routine, in table order, after the main program in the
// disclosure: its file name on a line of its own, then its text between the
// two banners. Returns false after the expansion's message when a routine
// cannot be expanded.
BINDLET_ROUTINE_ENTRY bool disclose_routines(FILE *out, const char *banner_first,
                                             const char *banner_last);

#endif
