// Shell completion for bindlet, written from the command line's declarations:
// the commands, each command's options, and for each value or operand what
// its value name (CLI11's type name) says it is.
#ifndef BINDLET_TOOL_COMMAND_LINE_COMPLETION_H
#define BINDLET_TOOL_COMMAND_LINE_COMPLETION_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

// The words that a value name stands for ("ARCH": the architectures), for
// values other than these: FILE, PATH and OUTPUT complete file names, DIR folder
// names, COMMAND bindlet's commands, TARGET the targets set up (as
// 'bindlet target list' prints them, in the folder that --prefix names on the
// line); any other value has no completion.
using value_words = std::map<std::string, std::vector<std::string>>;

// The completion script for bash (shell "bash", to be sourced, or installed
// as bash-completion's completions/bindlet) or zsh ("zsh", installed as
// _bindlet on $fpath), or "" for another shell. Commands and options in no
// group are left out.
std::string completion_script(const CLI::App &root, const std::string &shell,
                              const value_words &words);

#endif
