// Reads bindlet's command line along the declared rows.
#ifndef BINDLET_TOOL_COMMAND_LINE_COMMAND_LINE_PARSE_H
#define BINDLET_TOOL_COMMAND_LINE_COMMAND_LINE_PARSE_H

#include <optional>
#include <string>

#include "command_line/command_line.h"

// Parses argv into *opt along cl's declarations, and sets cl.chosen to the
// command it names. Returns nothing when the command line is sound, else
// the exit status to end with: after a usage error, or after the help or
// the version, which it prints.
std::optional<int> parse_command_line(command_line &cl, int argc, char **argv, options *opt);

// "unknown command 'WORD'" of parent (command is its name, "" for bindlet's
// own), with the command nearest to it. Returns exit_usage.
int unknown_command(const std::string &command, const CLI::App &parent, const std::string &word);

#endif
