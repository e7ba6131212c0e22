// bindlet's help, laid out from the declarations of its commands and options.
#include "command_line/help.h"

#include <algorithm>
#include <utility>
#include <vector>

static const size_t line_width = 79;
// The widest name that the description still follows on its line.
static const size_t widest_name = 18;

std::string wrap_words(const std::string &text, size_t indent, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    at = end;
    size_t room = width - indent;
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      out += (out.empty() ? "" : std::string(indent, ' ')) + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += (out.empty() ? "" : std::string(indent, ' ')) + line + "\n";
  return out;
}

// The entries of a list, "  NAME  description", the descriptions in one
// column; a name too wide for it has its description on the next line.
static std::string list_of(const std::vector<std::pair<std::string, std::string>> &entries) {
  size_t column = 0;
  for (const auto &e : entries) {
    if (e.first.size() <= widest_name) column = std::max(column, e.first.size());
  }
  column += 4;
  std::string out;
  for (const auto &e : entries) {
    std::string head = "  " + e.first;
    if (head.size() + 2 > column) {
      out += head + "\n" + std::string(column, ' ');
    } else {
      out += head + std::string(column - head.size(), ' ');
    }
    out += wrap_words(e.second, column, line_width);
  }
  return out;
}

// "-o, --output PATH": the option's names, short ones first, and its value.
static std::string names_of(const CLI::Option &o) {
  std::string names;
  for (const std::string &s : o.get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string &l : o.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  if (o.get_items_expected_min() > 0) names += " " + o.get_type_name();
  return names;
}

std::string help_of(const CLI::App &cmd, const command_text &text) {
  std::string out;
  size_t line_start = 0;
  bool first = true;
  while (line_start < text.usage.size()) {
    size_t end = text.usage.find('\n', line_start);
    if (end == std::string::npos) end = text.usage.size();
    std::string line = text.usage.substr(line_start, end - line_start);
    // A continued line is already indented as the first lines' words are.
    bool continued = line.compare(0, 8, "bindlet ") != 0;
    out += (continued ? "" : first ? "usage: " : "       ") + line + "\n";
    first = false;
    line_start = end + 1;
  }
  if (!text.about.empty()) out += "\n" + text.about;

  std::vector<std::pair<std::string, std::string>> commands;
  auto visible = [](const CLI::App *c) { return !c->get_group().empty(); };
  // The overview lists the commands of a command in its place.
  bool top = cmd.get_parent() == nullptr;
  for (const CLI::App *c : cmd.get_subcommands(visible)) {
    std::vector<const CLI::App *> subs = c->get_subcommands(visible);
    if (!top || subs.empty()) commands.push_back({c->get_name(), c->get_description()});
    for (const CLI::App *s : top ? subs : std::vector<const CLI::App *>{}) {
      commands.push_back({c->get_name() + " " + s->get_name(), s->get_description()});
    }
  }
  if (!commands.empty()) out += "\ncommands:\n" + list_of(commands);

  std::vector<std::pair<std::string, std::string>> options;
  for (const CLI::Option *o : cmd.get_options()) {
    if (o->get_group().empty() || !o->nonpositional()) continue;
    options.push_back({names_of(*o), o->get_description()});
  }
  if (!options.empty()) out += "\noptions:\n" + list_of(options);
  if (!text.notes.empty()) out += "\n" + text.notes;
  return out;
}
