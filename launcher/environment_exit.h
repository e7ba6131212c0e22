// The interpreter's environment exit, through which the program's own reads
// of the environment (VALUE(name, , 'ENVIRONMENT'), GETENV) pass before they
// reach getenv: the interception of memory_files.h then knows such a read
// for the program's, which no routine search ever begins with.
#ifndef BINDLET_LAUNCHER_ENVIRONMENT_EXIT_H
#define BINDLET_LAUNCHER_ENVIRONMENT_EXIT_H

#define INCL_RXSYSEXIT
#include <rexxsaa.h>

// The exit list to pass to RexxStart: the entries of others (null for none)
// and, while files are served from memory, the environment exit after them.
// Returns others itself when nothing is served or the exit cannot be
// registered; the list stays valid until release_environment_exit.
RXSYSEXIT *with_environment_exit(RXSYSEXIT *others);

// Withdraws the exit's registration once RexxStart has returned.
void release_environment_exit();

#endif
