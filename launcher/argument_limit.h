// How many arguments the linked interpreter's RexxStart takes in a
// subroutine call: the shared library's, 32; the interpreter that bindlet
// builds for standalone executables, any number. Their link pulls in
// argument_limit.cc (-Wl,-u,bindlet_any_number_of_arguments).
#ifndef BINDLET_LAUNCHER_ARGUMENT_LIMIT_H
#define BINDLET_LAUNCHER_ARGUMENT_LIMIT_H

// Regina's limit, MAX_ARGS_TO_REXXSTART: a call with more gets status 3.
static const long shared_interpreter_argument_limit = 32;

// Defined (argument_limit.cc) only in an executable whose interpreter takes
// any number; the launcher's reference is weak, so that it is null otherwise.
// The definition is a plain one: a Windows link leaves weak references
// unresolved against a weak definition.
#ifdef BINDLET_ARGUMENT_LIMIT_DEFINED_HERE
extern "C" const char bindlet_any_number_of_arguments[];
#else
extern "C" const char bindlet_any_number_of_arguments[] __attribute__((weak));
#endif

#endif
