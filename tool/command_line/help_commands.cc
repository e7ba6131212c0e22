// bindlet help and bindlet completion, made of the declarations alone.
#include "command_line/help_commands.h"

#include <string>

#include "command_line/command_line_parse.h"
#include "command_line/completion.h"
#include "common/messages.h"

// Both commands read only the declared CLI11 tree. run_help starts at the root and goes down one
// command for each operand, so "target add" leads from the root to target to add; no operands give
// the root's own help. A word that matches nothing goes to unknown_command with the path walked so
// far.
int run_help(const command_line &cl, options *opt) {
  const CLI::App *cmd = &cl.app;
  std::string path;
  for (const std::string &word : opt->operands) {
    const CLI::App *next = nullptr;
    for (const CLI::App *c : cmd->get_subcommands([](const CLI::App *) { return true; })) {
      if (c->get_name() == word) next = c;
    }
    if (next == nullptr) return unknown_command(path, *cmd, word);
    path += (path.empty() ? "" : " ") + word;
    cmd = next;
  }
  return print_output(help_text(cl, *cmd));
}

int run_completion(const command_line &cl, options *opt) {
  if (opt->operands.size() != 1) return usage_error("completion", "give the shell: bash or zsh");
  std::string script = completion_script(cl.app, opt->operands[0], cl.words);
  // An empty script is completion_script's only sign that it does not know the shell.
  if (script.empty()) {
    return usage_error("completion",
                       "no completion for the shell '" + opt->operands[0] + "': bash or zsh");
  }
  return print_output(script);
}
