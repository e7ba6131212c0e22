// How a command ends: its exit status, its message, its output.
#ifndef BINDLET_TOOL_COMMON_COMMAND_RESULT_H
#define BINDLET_TOOL_COMMON_COMMAND_RESULT_H

#include <string>

// Exit statuses, as --help lists them.
enum {
  exit_ok = 0,
  exit_input = 1,     // the program, a routine or the key file cannot be used
  exit_usage = 2,     // the command line is wrong
  exit_output = 3,    // the output cannot be written, or is refused
  exit_compiler = 4,  // the compiler is missing or failed, or a target is not set up
};

// Prints "WHAT 'FILE': REASON" as an error; returns status.
int fail(int status, const std::string &what, const std::string &file, const std::string &reason);

// A wrong command line: one line, which ends naming the help of the command
// ("build", "target add"; "" for bindlet's own). Returns exit_usage.
int usage_error(const std::string &command, const std::string &message);

// Writes text to standard output and flushes it. Returns exit_ok, or
// exit_output after the message when not all of it got there (a full disk,
// say): an error a buffered stream met before the flush counts too.
int print_output(const std::string &text);

#endif
