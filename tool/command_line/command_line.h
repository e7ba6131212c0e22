// The bindlet command's command line: the options that every command reads,
// declared in one place for the parser, the help and the completion scripts
// (what a command gets from it: options.h; how a command ends: command_result.h).
#ifndef BINDLET_TOOL_COMMAND_LINE_COMMAND_LINE_H
#define BINDLET_TOOL_COMMAND_LINE_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line/help.h"
#include "common/command_result.h"
#include "common/options.h"

// The commands and their options, bound to *opt: the one place where the
// command line is declared. CLI11 parses it, and the help and the completion
// scripts are laid out from it; help, repeated options and unknown words are
// bindlet's own business, so that its messages keep one form.
struct command_line {
  CLI::App app;
  bool help = false;
  bool version = false;
  std::vector<CLI::App *> commands;
  std::map<const CLI::App *, command_text> texts;
};

// Declares the commands and their options into *cl, bound to *opt.
void declare_command_line(command_line *cl, options *opt);

// Parses argv into *opt along cl's declarations. Returns nothing when the
// command line is sound, else the exit status to end with: after a usage
// error, or after the help or the version, which it prints.
std::optional<int> parse_command_line(command_line &cl, int argc, char **argv, options *opt);

// "unknown command 'WORD'" of parent (command is its name, "" for bindlet's
// own), with the command nearest to it. Returns exit_usage.
int unknown_command(const std::string &command, const CLI::App &parent, const std::string &word);

// The help of cmd, with the usage lines of its commands when it has none.
std::string help_text(const command_line &cl, const CLI::App &cmd);

// The visible commands of cmd, by name.
std::vector<std::string> command_names(const CLI::App &cmd);

// bindlet help [COMMAND]: the help of the command that the operands name.
int run_help(const command_line &cl, options *opt);

// bindlet completion SHELL.
int run_completion(const command_line &cl, options *opt);

#endif
