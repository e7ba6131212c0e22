// The ship command, a row of the command table: runs the link command of an
// executable that bindlet's record went into and writes what to ship with it
// (build --ship's folder); CMake's bindlet_add_executable(... SHIP DIR) runs
// it as the link's launcher.
#ifndef BINDLET_TOOL_PACKING_SHIP_COMMAND_H
#define BINDLET_TOOL_PACKING_SHIP_COMMAND_H

#include "common/command_result.h"
#include "common/options.h"

struct command_line;

// bindlet ship DIR RECORD -- LINK-COMMAND ...; returns the exit status.
int run_ship(const command_line &cl, options *opt);

#endif
