// bindlet's commands: what each is called, takes and runs.
#ifndef BINDLET_TOOL_COMMANDS_H
#define BINDLET_TOOL_COMMANDS_H

#include "command_line/command_line.h"

// Declares every command of bindlet into *cl, its options bound to *opt.
void declare_bindlet_commands(command_line *cl, options *opt);

#endif
