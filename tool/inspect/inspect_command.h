// The inspect command: what an executable that bindlet made holds, read from
// its .bindlet section (inspect.cc), printed as text or as JSON.
#ifndef BINDLET_TOOL_INSPECT_INSPECT_COMMAND_H
#define BINDLET_TOOL_INSPECT_INSPECT_COMMAND_H

#include "common/command_result.h"
#include "common/options.h"

struct command_line;

// bindlet inspect EXECUTABLE [--json].
int run_inspect(const command_line &cl, options *opt);

#endif
