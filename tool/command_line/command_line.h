// The bindlet command's command line: the rows of its commands declared to
// CLI11, from which the parser, the help and the completion scripts are made
// (what a command gets from it: options.h; how a command ends:
// command_result.h).
#ifndef BINDLET_TOOL_COMMAND_LINE_COMMAND_LINE_H
#define BINDLET_TOOL_COMMAND_LINE_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "command_line/command_row.h"
#include "command_line/completion.h"
#include "command_line/help.h"
#include "common/command_result.h"
#include "common/options.h"

// What bindlet's own help shows besides its commands.
struct program_help {
  std::string about;
  std::string notes;
};

// The commands and their options, bound to an options struct: CLI11 parses
// them, and the help and the completion scripts are laid out from them;
// help, repeated options and unknown words are bindlet's own business, so
// that its messages keep one form.
struct command_line {
  CLI::App app;
  bool help = false;
  bool version = false;
  std::vector<command_row> rows;
  std::map<const CLI::App *, const command_row *> row_of;
  std::map<const CLI::App *, command_text> texts;
  value_words words;  // the completion's words for value names
  // The command that the parse chose, null until then.
  const command_row *chosen = nullptr;
};

// Declares rows into *cl, with bindlet's own help and the words that the
// completion offers for value names. The rows' bindings into *opt are
// theirs: *cl keeps the rows.
void declare_command_line(command_line *cl, std::vector<command_row> rows, const program_help &help,
                          options *opt, value_words words);

// The help of cmd, with the usage lines of its commands when it has none.
std::string help_text(const command_line &cl, const CLI::App &cmd);

// The visible commands of cmd, by name.
std::vector<std::string> command_names(const CLI::App &cmd);

#endif
