// The bindlet command: packs a REXX program and its external routines into an
// executable (build) or runs it as that executable would (run), or writes the
// record source alone for builds of the user's own (record); sets up other
// architectures to build for (target add, target list, target remove); prints
// what an executable holds (inspect); runs a link and writes what to ship with
// its executable (ship); signs a Windows executable (sign); prints the help of
// each command (help) and the shell completion scripts (completion).
#include <new>
#include <optional>

#include "command_line/command_line_parse.h"
#include "commands.h"
#include "common/messages.h"
#include "standard_streams.h"

// Parses the command line and runs the command it names. Returns the exit
// status.
static int run(int argc, char **argv) {
  options opt;
  command_line cl;
  declare_bindlet_commands(&cl, &opt);
  if (std::optional<int> status = parse_command_line(cl, argc, argv, &opt)) return *status;
  return cl.chosen->run(cl, &opt);
}

int main(int argc, char **argv) {
  open_closed_standard_streams();
  // A program too large for this machine's memory ends in a message, not in
  // an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    print_error("out of memory");
    return exit_input;
  }
}
