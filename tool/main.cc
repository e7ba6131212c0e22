// The bindlet command: packs a REXX program and its external routines into an
// executable (build) or runs it as that executable would (run), or writes the
// record source alone for builds of the user's own (record); sets up other
// architectures to build for (target add, target list, target remove); prints
// what an executable holds (inspect); runs a link and writes what to ship with
// its executable (ship); signs a Windows executable (sign); prints the help of
// each command (help) and the shell completion scripts (completion).
#include <new>
#include <optional>

#include "command_line/command_line.h"
#include "common/messages.h"
#include "inspect/inspect_command.h"
#include "packing/pack.h"
#include "packing/run_program.h"
#include "packing/ship_command.h"
#include "packing/signing.h"
#include "standard_streams.h"
#include "targets/target_commands.h"

// A command of bindlet: its name, as the parse sets it in options::command,
// and the function that runs it and returns the exit status.
struct command {
  const char *name;
  int (*run)(const command_line &cl, options *opt);
};

static const command commands[] = {
    {"build", run_pack},
    {"record", run_pack},
    {"run", run_program},
    {"target add", run_target_add},
    {"target fetch", run_target_fetch},
    {"target list", run_target_list},
    {"target remove", run_target_remove},
    {"inspect", run_inspect},
    {"ship", run_ship},
    {"sign", run_sign},
    {"help", run_help},
    {"completion", run_completion},
};

// Parses the command line and runs the command it names. Returns the exit
// status.
static int run(int argc, char **argv) {
  options opt;
  command_line cl;
  declare_command_line(&cl, &opt);
  if (std::optional<int> status = parse_command_line(cl, argc, argv, &opt)) return *status;
  for (const command &c : commands) {
    if (opt.command == c.name) return c.run(cl, &opt);
  }
  // The parse sets only a declared command: one that is not in the table
  // has nothing to run it.
  return usage_error("", "unknown command '" + opt.command + "'");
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
