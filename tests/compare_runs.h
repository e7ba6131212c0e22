// What the end-to-end tests that take the interpreter as their reference
// share: a command line with arguments after it, and the check that a packed
// run agrees with the interpreter's run of the same files.
#ifndef BINDLET_TESTS_COMPARE_RUNS_H
#define BINDLET_TESTS_COMPARE_RUNS_H

#include <string>
#include <vector>

#include "process.h"

// argv followed by args.
std::vector<std::string> with_args(std::vector<std::string> argv,
                                   const std::vector<std::string> &args);

// What a packed run may show beyond the interpreter's and still agree.
enum class launcher_error_line {
  // Nothing: the messages are the same.
  none,
  // When the main program ends in error N, the interpreter exits with
  // 256 - N, and so does the launcher, after its own last line "Error from
  // Rexx interpreter: -N".
  allowed,
};

// Expects the packed run to agree with the reference run (the interpreter's,
// or another build's): not ended by a signal, the same output and messages
// exactly, the same status. what names the case in each failure.
void expect_same_run(const process_result &packed, const process_result &reference,
                     const std::string &what,
                     launcher_error_line error_line = launcher_error_line::none);

#endif
