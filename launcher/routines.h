// External routines packed beside the main program: their registration with
// the interpreter, the call handler that runs them from memory, and their part
// of the disclosure.
#ifndef BINDLET_ROUTINES_H
#define BINDLET_ROUTINES_H

#include <rexxsaa.h>
#include <stdio.h>

// The launcher's routine code is linked only into executables whose record
// has routines: such a record refers to routine_support, which lives beside
// the code below. The launcher declares the three entry points weak, so that
// without routines they are null and none of this code is in the executable.
extern const char routine_support[];

// Makes the record's routines known to the interpreter, as external
// functions of their names. Returns false after its message when they cannot
// be registered: the program must not run without them, or its calls would
// reach files and commands of the same names.
__attribute__((weak)) bool register_routines();

// Releases the routines' texts and tokenized images once the program has ended.
__attribute__((weak)) void release_routines();

// The index of the routine called name (namel bytes, any case) in
// routine_table, or -1.
int find_routine(const char *name, size_t namel);

// Writes every routine, in table order, after the main program in the
// disclosure: its file name on a line of its own, then its text between the
// two banners. Returns false after the expansion's message when a routine
// cannot be expanded.
__attribute__((weak)) bool disclose_routines(FILE *out, const char *banner_first,
                                             const char *banner_last);

#endif
