// build and record: a program, its routines and its data packed into a
// record, which build compiles with the launcher into an executable and
// record writes as C++ source.
#ifndef BINDLET_TOOL_PACKING_PACK_H
#define BINDLET_TOOL_PACKING_PACK_H

#include "common/command_result.h"
#include "common/options.h"

struct command_line;

// bindlet build and bindlet record: checks *opt, completing it (the program,
// the routines, build's default output), and packs step by step. Returns
// the exit status, after the message of the step that failed.
int run_pack(const command_line &cl, options *opt);

#endif
