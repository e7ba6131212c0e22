// The program that reads the environment in every way a program can, with a
// routine and a data file beside it, so that the launcher's interception is
// on: one table for Linux and Windows executables.
#ifndef BINDLET_TESTS_ENVIRONMENT_FIXTURE_H
#define BINDLET_TESTS_ENVIRONMENT_FIXTURE_H

#include <string>
#include <vector>

#include "process.h"

// One read of the environment: what it is, and the REXX expression.
struct environment_read {
  const char *what;
  const char *expression;
};

// The reads, in the order the program makes them: unset, empty and set
// variables, read by VALUE and GETENV, set by VALUE, and the old values
// VALUE returns; some of them from within a routine.
const std::vector<environment_read> &environment_reads();

// The variables the program is run with: BINDLET_EMPTY empty, BINDLET_SET
// set; BINDLET_UNSET and BINDLET_NEW stay unset.
std::vector<std::string> environment_variables();

// Writes dir/src/main.rexx, which reads its data file and then makes each of
// environment_reads(), one line of output each ("N [value]"), its routine
// dir/src/ENVREAD.rexx and the data file dir/src/data.txt. Returns the
// options that pack the routine and the data file with the program.
std::vector<std::string> write_environment_sources(const temp_dir &dir);

#endif
