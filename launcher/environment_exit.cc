// The environment exit (environment_exit.h): it handles nothing, and only
// tells the interception that the getenv that follows is the program's.
#include "environment_exit.h"

#include "memory_files.h"

static char exit_name[] = "BINDLET_ENVIRONMENT";
static bool registered;

// Room for a few exits of others, ours and the end.
static RXSYSEXIT exit_list[8];

// The interpreter takes the answer buffer as the variable's value even when
// the exit does not handle the read, and keeps it when getenv then finds
// nothing: its 256 bytes as they were. Emptied here, an unset variable reads
// as '', as it does without the exit.
static LONG APIENTRY environment(LONG, LONG subfunction, PEXIT parameters) {
  if (subfunction == RXENVGET) {
    expect_program_environment_read();
    reinterpret_cast<RXENVGET_PARM *>(parameters)->rxenv_value.strlength = 0;
  }
  return RXEXIT_NOT_HANDLED;
}

RXSYSEXIT *with_environment_exit(RXSYSEXIT *others) {
  if (!memory_files_served()) return others;
  size_t n = 0;
  const size_t room = sizeof exit_list / sizeof exit_list[0] - 2;
  for (; others != nullptr && others[n].sysexit_code != RXENDLST; ++n) {
    if (n == room) return others;
    exit_list[n] = others[n];
  }
  if (RexxRegisterExitExe(exit_name, environment, nullptr) != RXEXIT_OK) return others;
  registered = true;
  exit_list[n] = {exit_name, RXENV};
  exit_list[n + 1] = {nullptr, RXENDLST};
  return exit_list;
}

void release_environment_exit() {
  if (!registered) return;
  RexxDeregisterExit(exit_name, nullptr);
  registered = false;
}
