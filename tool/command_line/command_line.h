// The bindlet command's command line: the options that every command reads,
// declared in one place for the parser, the help and the completion scripts,
// and how a command ends (its exit status, its message, its output).
#ifndef BINDLET_COMMAND_LINE_H
#define BINDLET_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line/help.h"

// Exit statuses, as --help lists them.
enum {
  exit_ok = 0,
  exit_input = 1,     // the program, a routine or the key file cannot be used
  exit_usage = 2,     // the command line is wrong
  exit_output = 3,    // the output cannot be written, or is refused
  exit_compiler = 4,  // the compiler is missing or failed, or a target is not set up
};

// What the command line gives the command it names, as parse_command_line
// and the command's own checks set it.
struct options {
  std::string command;  // "build", "target add", ...
  std::vector<std::string> operands;
  std::string program;
  std::vector<std::string> routines;      // the operands after the program
  std::vector<std::string> routine_path;  // each --routine-path, as given
  std::vector<std::string> data;          // each --data, as given
  std::string output;
  std::string name;
  std::string key_file;
  std::string call_type;
  bool has_name = false;
  bool has_call_type = false;
  bool no_key = false;
  bool static_link = false;
  bool precompile = false;
  bool no_check = false;
  bool debug = false;
  bool verbose = false;
  bool json = false;
  bool help = false;
  std::string target;         // --target: a Debian architecture name
  std::string target_prefix;  // --target-prefix of build, --prefix of target add and list
};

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

// Prints "WHAT 'FILE': REASON" as an error; returns status.
int fail(int status, const std::string &what, const std::string &file, const std::string &reason);

// A wrong command line: one line, which ends naming the help of the command
// ("build", "target add"; "" for bindlet's own). Returns exit_usage.
int usage_error(const std::string &command, const std::string &message);

// Writes text to standard output and flushes it. Returns exit_ok, or
// exit_output after the message when not all of it got there (a full disk,
// say): an error a buffered stream met before the flush counts too.
int print_output(const std::string &text);

// "unknown architecture 'WORD'", with the one nearest to it and what the
// command takes (known: "--target takes one of ..."). Returns exit_usage.
int unknown_arch(const std::string &command, const std::string &word, const std::string &known);

// "unknown command 'WORD'" of parent (command is its name, "" for bindlet's
// own), with the command nearest to it. Returns exit_usage.
int unknown_command(const std::string &command, const CLI::App &parent, const std::string &word);

// The help of cmd, with the usage lines of its commands when it has none.
std::string help_text(const command_line &cl, const CLI::App &cmd);

// The visible commands of cmd, by name.
std::vector<std::string> command_names(const CLI::App &cmd);

// The names of the architectures, as target_arch_names lists them.
std::vector<std::string> arch_names();

// bindlet help [COMMAND]: the help of the command that the operands name.
int run_help(const command_line &cl, options *opt);

// bindlet completion SHELL.
int run_completion(const command_line &cl, options *opt);

#endif
