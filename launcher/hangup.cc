// SIGHUP for a packed program. The interpreter installs its signal handlers
// as it starts: for SIGTERM and SIGINT the one that raises HALT at the next
// clause, with condition('D') naming the signal, as the interpreter's command
// does for SIGHUP too; but for SIGHUP, called through its API, a handler that
// raises error 4 at once, from inside the signal handler, which can deadlock
// or crash a program caught in an allocation. SIGHUP gets the SIGTERM handler
// instead: as soon as the exit is registered, which in Regina 3.6 has already
// started the interpreter and so installed its handlers, and else in the
// initialisation exit, which runs once they are in place, before the first
// clause. Windows has no SIGHUP, and no exit (os_windows.cc).
#ifndef _WIN32
#include "hangup.h"

#include <signal.h>
#include <stddef.h>

static char exit_name[] = "BINDLET_HANGUP";

static RXSYSEXIT exit_list[] = {{exit_name, RXINI}, {nullptr, RXENDLST}};

// Whether SIGHUP has the handler. The exit runs again for every external
// routine that the program calls, which inherits the exits of its caller,
// and there does nothing.
static bool handler_installed;

// Gives SIGHUP the handler of SIGTERM once the interpreter has installed its
// own there; it reinstalls itself for whichever signal it catches.
static void install_handler() {
  struct sigaction terminate;
  if (sigaction(SIGTERM, nullptr, &terminate) != 0 || terminate.sa_handler == SIG_DFL ||
      terminate.sa_handler == SIG_IGN)
    return;
  handler_installed = sigaction(SIGHUP, &terminate, nullptr) == 0;
}

// The initialisation exit: installs the handler unless that is done, and
// leaves the initialisation itself to the interpreter.
static LONG APIENTRY initialise(LONG, LONG, PEXIT) {
  if (!handler_installed) install_handler();
  return RXEXIT_NOT_HANDLED;
}

RXSYSEXIT *hangup_exits() {
  if (RexxRegisterExitExe(exit_name, initialise, nullptr) != RXEXIT_OK) return nullptr;
  install_handler();
  return exit_list;
}

void release_hangup_exits() { RexxDeregisterExit(exit_name, nullptr); }
#endif
