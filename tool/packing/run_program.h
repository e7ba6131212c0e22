// bindlet run: the program packed as build packs it, into a private folder,
// and run at once as its executable runs, with nothing left behind.
#ifndef BINDLET_TOOL_PACKING_RUN_PROGRAM_H
#define BINDLET_TOOL_PACKING_RUN_PROGRAM_H

#include <string>

#include "common/command_result.h"
#include "common/options.h"

struct command_line;

// bindlet run PROGRAM [ROUTINE ...] [options] [-- ARGS ...]: builds the
// executable that build would make of the options, and runs it with ARGS.
// Returns the executable's exit status (a signal that ends it ends bindlet
// too), or bindlet's own after the message of what failed before it ran.
int run_program(const command_line &cl, options *opt);

#endif
