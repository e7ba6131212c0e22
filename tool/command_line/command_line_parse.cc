// Reads bindlet's command line along its declarations: the command, its
// options and operands, and each wrong word refused in one form of message,
// with what the word may have meant.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "command_line/command_line.h"
#include "common/messages.h"
#include "common/suggest.h"
#include "config.h"
#include "targets/target.h"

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

std::optional<int> parse_command_line(command_line &cl, int argc, char **argv, options *opt) {
  if (argc < 2) {
    std::string usage = help_text(cl, cl.app);
    usage.resize(usage.find("\n\n") + 1);
    fputs(usage.c_str(), stderr);
    return exit_usage;
  }
  CLI::App *cmd = nullptr;
  for (CLI::App *c : cl.commands) {
    if (c->get_name() == argv[1]) cmd = c;
  }
  // The command of target, if it is one of its own.
  CLI::App *leaf = cmd;
  if (cmd != nullptr && cmd->get_name() == "target") {
    leaf = nullptr;
    for (CLI::App *c : cmd->get_subcommands([](CLI::App *) { return true; })) {
      if (argc > 2 && c->get_name() == argv[2]) leaf = c;
    }
  }
  // The command whose help a usage error names.
  std::string hint = leaf != nullptr ? leaf->get_name() : cmd != nullptr ? cmd->get_name() : "";
  if (leaf != nullptr && leaf != cmd) hint = cmd->get_name() + " " + hint;

  std::vector<std::string> words(argv + 1, argv + argc);
  // "--" ends the options, unless it is the value of the option before it.
  std::vector<std::string> after_options;
  for (size_t i = 1; leaf != nullptr && i < words.size(); ++i) {
    if (words[i] == "--" && !takes_value(leaf, words[i - 1])) {
      after_options.assign(words.begin() + static_cast<long>(i) + 1, words.end());
      words.resize(i);
      break;
    }
  }
  for (const std::string &w : words) {
    if (w == "--key" || w.compare(0, 6, "--key=") == 0) {
      return usage_error(hint,
                         "the key is never taken from the command line, where other users "
                         "can read it; give it in a file with --key-file FILE");
    }
  }

  // CLI11 reads "--name=" as "--name" and takes the next word for its value:
  // the value given is the empty one.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w.size() > 3 && w.compare(0, 2, "--") == 0 && w.find('=') == w.size() - 1) {
      words[i].pop_back();
      words.insert(words.begin() + static_cast<long>(i) + 1, "");
      ++i;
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

  if (cmd == nullptr) {
    if (cl.help) return print_output(help_text(cl, cl.app));
    if (cl.version) return print_output("bindlet " BINDLET_VERSION "\n");
    std::vector<std::string> unknown = cl.app.remaining();
    std::string first = unknown.empty() ? words[0] : unknown[0];
    if (first.size() > 1 && first[0] == '-') return unknown_option("", cl.app, first);
    return unknown_command("", cl.app, first);
  }
  if (opt->help) return print_output(help_text(cl, leaf != nullptr ? *leaf : *cmd));
  if (leaf == nullptr) {
    if (argc < 3) {
      std::vector<std::string> names = command_names(*cmd);
      std::string list;
      for (size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
      }
      return usage_error(hint, "give the command of target: " + list);
    }
    if (argv[2][0] == '-') return unknown_option(hint, *cmd, argv[2]);
    return unknown_command(hint, *cmd, argv[2]);
  }
  if (leaf != cmd) {
    opt->command = "target ";
    cmd = leaf;
  }
  for (const std::string &w : cmd->remaining()) {
    if (w.size() > 1 && w[0] == '-') return unknown_option(hint, *cmd, w);
  }
  for (const CLI::Option *o : cmd->get_options()) {
    if (o->get_items_expected_min() > 0 && o->count() > 1 && o->get_name() != "operands" &&
        o->get_name() != "--routine-path" && o->get_name() != "--data") {
      return usage_error(hint, "option '" + o->get_name() + "' given more than once");
    }
  }
  // An empty value ("-o ''", "--target=") is refused, not taken for none: a
  // variable that a script left unset must not quietly build something else.
  const std::pair<const char *, const std::string *> valued[] = {
      {"--output", &opt->output},
      {"--key-file", &opt->key_file},
      {"--target", &opt->target},
      {"--target-prefix", &opt->target_prefix},
      {"--ship", &opt->ship},
      {"--prefix", &opt->target_prefix},
      {"--version-info", &opt->windows.version_info},
      {"--description", &opt->windows.description},
      {"--company", &opt->windows.company},
      {"--copyright", &opt->windows.copyright},
      {"--icon", &opt->windows.icon},
      {"--windows-subsystem", &opt->windows.subsystem},
      {"--sign-cert", &opt->windows.sign_cert},
      {"--sign-key", &opt->windows.sign_key},
      {"--sign-password-file", &opt->windows.sign_password_file},
      {"--sign-password-env", &opt->windows.sign_password_env},
      {"--timestamp-url", &opt->windows.timestamp_url},
      {"--resource-script", &opt->resource_script}};
  for (const auto &v : valued) {
    if (cmd->get_option_no_throw(v.first) != nullptr && cmd->count(v.first) > 0 &&
        v.second->empty())
      return usage_error(hint, "option '" + std::string(v.first) + "' has an empty value");
  }
  for (const std::string &folders : opt->routine_path) {
    if (folders.empty()) return usage_error(hint, "option '--routine-path' has an empty value");
  }
  for (const std::string &path : opt->data) {
    if (path.empty()) return usage_error(hint, "option '--data' has an empty value");
  }
  opt->command += cmd->get_name();
  opt->has_name = cmd->get_option_no_throw("--name") != nullptr && cmd->count("--name") > 0;
  opt->has_call_type =
      cmd->get_option_no_throw("--call-type") != nullptr && cmd->count("--call-type") > 0;
  // run's words after "--" are the program's arguments; other commands'
  // are operands that look like options.
  std::vector<std::string> &rest = opt->command == "run" ? opt->arguments : opt->operands;
  rest.insert(rest.end(), after_options.begin(), after_options.end());
  return std::nullopt;
}
