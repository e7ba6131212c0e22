// The exit status of a program that has run: the one the interpreter's own
// command gives for the string the program returned.
#ifndef BINDLET_LAUNCHER_EXIT_STATUS_H
#define BINDLET_LAUNCHER_EXIT_STATUS_H

#include <stddef.h>

// The status for the returned string text (length bytes; null or empty when
// the program returned nothing): its value when it is a REXX number that is
// whole and whose magnitude fits an int, else 0. Blanks around the number and
// after its sign are allowed; "1e2" is 100, "2.50" and "5 3" are 0.
int status_of_result(const char *text, size_t length);

// The status after RexxStart returned interpreter_status, not 0. The
// interpreter stopped the program with its error N (a syntax error, a
// division by zero, an untrapped HALT) and returned -N, which the
// interpreter's command returns from its main too: 256 - N on Linux, -N
// itself on Windows. Any other value is a call that the interpreter refused,
// a failure of the launcher: 1.
int status_of_interpreter_error(long interpreter_status);

#endif
