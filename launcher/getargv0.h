// Resolution of the name the interpreter is told for the running program: the
// executable's full path, else an absolute argv[0], else nothing.
#ifndef BINDLET_LAUNCHER_GETARGV0_H
#define BINDLET_LAUNCHER_GETARGV0_H

#include <stddef.h>

// Asks the operating system for the running executable's full path. Writes it
// NUL-terminated into buf and returns its length; returns -1 on failure, and
// size itself when the path (with its terminator) may not have fitted.
typedef long (*exe_path_query)(char *buf, size_t size);

// The query Bindlet_GetArgv0 uses: the system's (os_executable_path, os.h)
// unless a test replaces it.
extern exe_path_query bindlet_exe_path_query;

// Returns a strdup'd copy of the executable's full path, else argv0 itself when
// it is an absolute path, else null. When the query succeeds but memory for the
// copy runs out, the result is null and argv0 is not consulted. Prints nothing.
char *Bindlet_GetArgv0(char *argv0);

#endif
