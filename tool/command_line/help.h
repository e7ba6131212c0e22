// bindlet's help, laid out from the command line's declarations: a command's
// usage lines, what it does, its commands with their summaries and its
// options with their values and descriptions, as CLI11 holds them.
#ifndef BINDLET_TOOL_COMMAND_LINE_HELP_H
#define BINDLET_TOOL_COMMAND_LINE_HELP_H

#include <CLI/CLI.hpp>
#include <string>

// What the help of a command shows besides its commands and options.
struct command_text {
  std::string usage;  // the usage lines, each "bindlet ...", continued lines indented
  std::string about;  // the paragraphs between the usage and the lists
  std::string notes;  // the paragraphs after the lists
};

// text's words laid out in lines of at most width - indent columns, each
// line but the first indented by indent columns (the first follows what
// takes those columns); a word longer than a line stands alone.
std::string wrap_words(const std::string &text, size_t indent, size_t width);

// The help of cmd: "usage: " before the usage lines, the about text, cmd's
// commands (a command's own commands listed as "NAME SUB") with their
// descriptions, cmd's options with their value names and descriptions, and
// the notes. Commands and options in no group are left out.
std::string help_of(const CLI::App &cmd, const command_text &text);

#endif
