// build and record: a program, its routines and its data packed into a
// record, which build compiles with the launcher into an executable and
// record writes as C++ source.
#ifndef BINDLET_TOOL_PACKING_PACK_H
#define BINDLET_TOOL_PACKING_PACK_H

#include "common/command_result.h"
#include "common/options.h"

struct command_line;

// How the packing ends, as the command that runs it asks.
struct pack_goal {
  // An executable linked of the record at the output, else the record's
  // source written there.
  bool executable = true;
  // The warnings only with -v.
  bool warnings_only_verbose = false;

  // How a failure to make the output begins: "cannot build", "cannot write".
  const char *failure() const { return executable ? "cannot build" : "cannot write"; }
};

// Checks *opt, completing it (the program, the routines, an executable's
// default output), and packs step by step into what goal asks for. Returns
// the exit status, after the message of the step that failed.
int pack_program(options *opt, const pack_goal &goal);

// bindlet build: the executable, or with --target A,B,... one for each.
int run_build(const command_line &cl, options *opt);

// bindlet record: the record's C++ source, for one target.
int run_record(const command_line &cl, options *opt);

#endif
