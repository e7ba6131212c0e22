// SIGHUP for a packed program. RexxStart installs its signal handlers as it
// begins: for SIGTERM and SIGINT the one that raises HALT at the next clause,
// with condition('D') naming the signal, as the interpreter's command does
// for SIGHUP too; but for SIGHUP a handler that raises error 4 at once, from
// inside the signal handler, which can deadlock or crash a program caught in
// an allocation. The initialisation exit, which runs after those handlers are
// in place and before the first clause, gives SIGHUP the SIGTERM handler.
#include "hangup.h"

#include <signal.h>
#include <stddef.h>

static char exit_name[] = "BINDLET_HANGUP";

static RXSYSEXIT exit_list[] = {{exit_name, RXINI}, {nullptr, RXENDLST}};

// Whether SIGHUP has its handler: the exit runs again for every external
// routine that the program calls, which inherits the exits of its caller,
// and there does nothing.
static bool handler_installed;

// The initialisation exit: installs the handler at its first call only, and
// leaves the initialisation itself to the interpreter.
static LONG APIENTRY initialise(LONG, LONG, PEXIT) {
  if (handler_installed) return RXEXIT_NOT_HANDLED;
  handler_installed = true;
  struct sigaction terminate;
  // Only the interpreter's own handler is taken; it reinstalls itself for
  // whichever signal it catches.
  if (sigaction(SIGTERM, nullptr, &terminate) == 0 && terminate.sa_handler != SIG_DFL &&
      terminate.sa_handler != SIG_IGN)
    sigaction(SIGHUP, &terminate, nullptr);
  return RXEXIT_NOT_HANDLED;
}

RXSYSEXIT *hangup_exits() {
  if (RexxRegisterExitExe(exit_name, initialise, nullptr) != RXEXIT_OK) return nullptr;
  return exit_list;
}

void release_hangup_exits() { RexxDeregisterExit(exit_name, nullptr); }
