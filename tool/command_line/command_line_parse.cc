// Reads bindlet's command line along its declarations: the command, its
// options and operands, and each wrong word refused in one form of message,
// with what the word may have meant.
#include "command_line/command_line_parse.h"

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/suggest.h"
#include "config.h"

int unknown_command(const std::string &command, const CLI::App &parent, const std::string &word) {
  std::string prefix = command.empty() ? "" : command + " ";
  std::string message = "unknown command '" + prefix + word + "'";
  std::string near = nearest_word(word, command_names(parent));
  if (!near.empty()) message += "; did you mean '" + prefix + near + "'?";
  return usage_error(command, message);
}

// "unknown option 'WORD'", with the option of cmd nearest to it.
static int unknown_option(const std::string &command, const CLI::App &cmd,
                          const std::string &word) {
  std::string name = word.substr(0, word.find('='));
  std::vector<std::string> names;
  for (const CLI::Option *o : cmd.get_options()) {
    if (o->get_group().empty() || !o->nonpositional()) continue;
    for (const std::string &s : o->get_snames()) names.push_back("-" + s);
    for (const std::string &l : o->get_lnames()) names.push_back("--" + l);
  }
  std::string message = "unknown option '" + name + "'";
  std::string near = nearest_word(name, names);
  if (!near.empty()) message += "; did you mean '" + near + "'?";
  return usage_error(command, message);
}

// True when word is an option of cmd that takes a value, given on its own
// ("-o", "--name"), so that the word after it is that value.
static bool takes_value(CLI::App *cmd, const std::string &word) {
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return false;
  const CLI::Option *o = cmd->get_option_no_throw(word);
  return o != nullptr && o->get_items_expected_min() > 0;
}

// The command of cmd named name, or null.
static CLI::App *command_named(CLI::App *cmd, const std::string &name) {
  for (CLI::App *c : cmd->get_subcommands([](CLI::App *) { return true; })) {
    if (c->get_name() == name) return c;
  }
  return nullptr;
}

// Refuses what the declarations of row say no option may be given: one that
// takes a value once given twice, and an empty value that the command does
// not judge itself. Returns nothing when sound.
static std::optional<int> check_option_values(const CLI::App &cmd, const command_row &row,
                                              const std::string &hint) {
  for (const option_row &o : row.options) {
    std::string name = o.long_name();
    size_t given = cmd.count(name);
    if (o.takes == option_takes::one_value && given > 1) {
      return usage_error(hint, "option '" + name + "' given more than once");
    }
    if (o.empty_value_judged) continue;
    bool empty = o.takes == option_takes::one_value && given > 0 && o.value->empty();
    for (size_t i = 0; o.takes == option_takes::each_value && i < o.values->size(); ++i) {
      empty = empty || (*o.values)[i].empty();
    }
    if (empty) return usage_error(hint, "option '" + name + "' has an empty value");
  }
  return std::nullopt;
}

// The words of argv that CLI11 reads: "--name=" split into "--name" and the
// empty value, which CLI11 would take for "--name" and the next word; and
// those after the "--" that ends the options, into *after.
static std::vector<std::string> words_to_parse(CLI::App *cmd, int argc, char **argv,
                                               std::vector<std::string> *after) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // "--" ends the options, unless it is the value of the option before it.
  for (size_t i = 1; cmd != nullptr && i < words.size(); ++i) {
    if (words[i] == "--" && !takes_value(cmd, words[i - 1])) {
      after->assign(words.begin() + static_cast<long>(i) + 1, words.end());
      words.resize(i);
      break;
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w.size() > 3 && w.compare(0, 2, "--") == 0 && w.find('=') == w.size() - 1) {
      words[i].pop_back();
      words.insert(words.begin() + static_cast<long>(i) + 1, "");
      ++i;
    }
  }
  return words;
}

// The command line that names no command of bindlet's: bindlet's help or
// version, else what is wrong with its first word.
static int without_command(const command_line &cl, const std::vector<std::string> &words) {
  if (cl.help) return print_output(help_text(cl, cl.app));
  if (cl.version) return print_output("bindlet " BINDLET_VERSION "\n");
  std::vector<std::string> unknown = cl.app.remaining();
  std::string first = unknown.empty() ? words[0] : unknown[0];
  if (first.size() > 1 && first[0] == '-') return unknown_option("", cl.app, first);
  return unknown_command("", cl.app, first);
}

// A command of commands given without one of them, or with a word that
// names none.
static int without_subcommand(const CLI::App &cmd, int argc, char **argv) {
  const std::string &name = cmd.get_name();
  if (argc < 3) {
    std::vector<std::string> names = command_names(cmd);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return usage_error(name, "give the command of " + name + ": " + list);
  }
  if (argv[2][0] == '-') return unknown_option(name, cmd, argv[2]);
  return unknown_command(name, cmd, argv[2]);
}

std::optional<int> parse_command_line(command_line &cl, int argc, char **argv, options *opt) {
  if (argc < 2) {
    std::string usage = help_text(cl, cl.app);
    usage.resize(usage.find("\n\n") + 1);
    fputs(usage.c_str(), stderr);
    return exit_usage;
  }
  CLI::App *cmd = command_named(&cl.app, argv[1]);
  // The command that runs: cmd, or of a command of commands, its own.
  CLI::App *leaf = cmd;
  if (cmd != nullptr && cl.row_of.at(cmd)->run == nullptr) {
    leaf = argc > 2 ? command_named(cmd, argv[2]) : nullptr;
  }
  // The command whose help a usage error names.
  std::string hint = leaf != nullptr  ? cl.row_of.at(leaf)->name
                     : cmd != nullptr ? cl.row_of.at(cmd)->name
                                      : "";
  std::vector<std::string> after_options;
  std::vector<std::string> words = words_to_parse(leaf, argc, argv, &after_options);
  for (const std::string &w : words) {
    if (w == "--key" || w.compare(0, 6, "--key=") == 0) {
      return usage_error(hint,
                         "the key is never taken from the command line, where other users "
                         "can read it; give it in a file with --key-file FILE");
    }
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    cl.app.parse(reversed);
  } catch (const CLI::ArgumentMismatch &) {
    // Only an option at the very end can lack its value: any word after an
    // option is taken as its value.
    return usage_error(hint, "option '" + words.back() + "' needs a value");
  } catch (const CLI::ParseError &e) {
    return usage_error(hint, e.what());
  }

  if (cmd == nullptr) return without_command(cl, words);
  if (opt->help) return print_output(help_text(cl, leaf != nullptr ? *leaf : *cmd));
  if (leaf == nullptr) return without_subcommand(*cmd, argc, argv);
  const command_row &row = *cl.row_of.at(leaf);
  for (const std::string &w : leaf->remaining()) {
    if (w.size() > 1 && w[0] == '-') return unknown_option(hint, *leaf, w);
  }
  if (std::optional<int> status = check_option_values(*leaf, row, hint)) return status;
  cl.chosen = &row;
  opt->command = row.name;
  for (const option_row &o : row.options) {
    if (o.given != nullptr) *o.given = leaf->count(o.long_name()) > 0;
  }
  std::vector<std::string> &rest =
      row.after_options != nullptr ? *row.after_options : opt->operands;
  rest.insert(rest.end(), after_options.begin(), after_options.end());
  return std::nullopt;
}
