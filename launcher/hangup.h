// SIGHUP as the interpreter's own command treats it: the HALT condition, like
// SIGTERM and SIGINT, rather than an error raised from inside the signal handler.
#ifndef BINDLET_LAUNCHER_HANGUP_H
#define BINDLET_LAUNCHER_HANGUP_H

#define INCL_RXSYSEXIT
#include <rexxsaa.h>

// Registers the initialisation exit, gives SIGHUP the interpreter's SIGTERM
// handler (at once where registering has installed the interpreter's
// handlers, else in the exit), and returns the exit list to pass to
// RexxStart; null, and the interpreter's own SIGHUP handler stays, when the
// exit cannot be registered.
RXSYSEXIT *hangup_exits();

// Withdraws the exit's registration once RexxStart has returned.
void release_hangup_exits();

#endif
