// The command line made of its rows: each command and its options declared
// to CLI11.
#include "command_line/command_line.h"

#include <utility>

// Declares o into cmd.
static void add_option(CLI::App *cmd, const option_row &o) {
  switch (o.takes) {
    case option_takes::nothing:
      cmd->add_flag(o.names, *o.flag, o.text);
      break;
    case option_takes::one_value:
      // Taken once: the parse refuses a repeat, which CLI11 counts when it
      // keeps the last value.
      cmd->add_option(o.names, *o.value, o.text)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->type_name(o.value_name);
      break;
    case option_takes::each_value:
      cmd->add_option(o.names, *o.values, o.text)
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->type_name(o.value_name);
      break;
  }
}

// Declares row into parent, with the operands that every command takes
// before its own options and the help flag after them.
static CLI::App *add_command(command_line *cl, CLI::App *parent, const command_row &row,
                             const std::string &name, options *opt) {
  CLI::App *cmd = parent->add_subcommand(name, row.summary);
  cmd->set_help_flag();
  cmd->allow_extras();
  cmd->add_option("operands", opt->operands)->type_name(row.operand_kind);
  // A command of commands takes one of them at most: after it, a word that
  // names another is an operand.
  if (row.run == nullptr) cmd->require_subcommand(0, 1);
  for (const option_row &o : row.options) add_option(cmd, o);
  cmd->add_flag("-h,--help", opt->help, "print this help");
  cl->row_of[cmd] = &row;
  cl->texts[cmd] = {row.run != nullptr ? usage_line(row) : "", row.about, row.notes};
  return cmd;
}

void declare_command_line(command_line *cl, std::vector<command_row> rows, const program_help &help,
                          options *opt, value_words words) {
  CLI::App &app = cl->app;
  app.set_help_flag();
  app.allow_extras();
  // One command at most: after it, a word that names another command is an
  // operand (a routine file called target).
  app.require_subcommand(0, 1);
  app.add_flag("-h,--help", cl->help, "print this help; after a command, that command's help");
  app.add_flag("--version", cl->version, "print bindlet's version");
  cl->texts[&app] = {"", help.about, help.notes};
  cl->words = std::move(words);
  // row_of points into rows: they are kept whole before any is declared.
  cl->rows = std::move(rows);
  std::map<std::string, CLI::App *> declared;
  for (const command_row &row : cl->rows) {
    size_t space = row.name.rfind(' ');
    CLI::App *parent = space == std::string::npos ? &app : declared.at(row.name.substr(0, space));
    declared[row.name] = add_command(cl, parent, row, row.name.substr(space + 1), opt);
  }
}

// The usage lines of cmd: its own, else those of its commands.
static std::string usage_of(const command_line &cl, const CLI::App &cmd) {
  const std::string &own = cl.texts.at(&cmd).usage;
  // The stored usage has no newline at its end, so one is added here; the lines of several
  // commands can then be joined as they are.
  if (!own.empty()) return own + "\n";
  std::string usage;
  // In CLI11 a subcommand with an empty group is hidden, and it is left out here too.
  for (const CLI::App *c :
       cmd.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); })) {
    // The recursion puts the lines of target's commands in target's place: the overview lists
    // build, record, target add, target list, target remove, inspect, help and completion. A
    // command with neither a usage nor subcommands adds nothing.
    usage += usage_of(cl, *c);
  }
  return usage;
}

std::string help_text(const command_line &cl, const CLI::App &cmd) {
  // A copy, since cl is const and the stored usage must stay empty for the commands whose lines
  // are collected.
  command_text text = cl.texts.at(&cmd);
  text.usage = usage_of(cl, cmd);
  // bindlet itself is known by its address, and its own line comes after those of the commands.
  // For a call without arguments, parse_command_line cuts this help at its first blank line to
  // print the usage alone, so no blank line may get into the usage.
  if (&cmd == &cl.app) text.usage += "bindlet --help | --version\n";
  return help_of(cmd, text);
}

// The names are in the order of declaration. unknown_command picks its suggestion from them and
// parse_command_line lists them for a bare "target", so a hidden command is not offered in either
// place.
std::vector<std::string> command_names(const CLI::App &cmd) {
  std::vector<std::string> names;
  for (const CLI::App *c :
       cmd.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); })) {
    names.push_back(c->get_name());
  }
  return names;
}
