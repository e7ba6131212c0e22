// The two commands that are made of the command line's declarations alone.
#ifndef BINDLET_TOOL_COMMAND_LINE_HELP_COMMANDS_H
#define BINDLET_TOOL_COMMAND_LINE_HELP_COMMANDS_H

#include "command_line/command_line.h"

// bindlet help [COMMAND]: the help of the command that the operands name.
int run_help(const command_line &cl, options *opt);

// bindlet completion SHELL.
int run_completion(const command_line &cl, options *opt);

#endif
