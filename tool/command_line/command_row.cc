// The rows' options, and the usage line made of a row.
#include "command_line/command_row.h"

#include <utility>

// An option of names that takes what takes says, with its help.
static option_row option_of(const std::string &names, option_takes takes,
                            const std::string &value_name, const std::string &text) {
  option_row o;
  o.names = names;
  o.takes = takes;
  o.value_name = value_name;
  o.text = text;
  return o;
}

option_row flag_option(const std::string &names, bool *flag, const std::string &text) {
  option_row o = option_of(names, option_takes::nothing, "", text);
  o.flag = flag;
  return o;
}

option_row value_option(const std::string &names, std::string *value, const std::string &value_name,
                        const std::string &text) {
  option_row o = option_of(names, option_takes::one_value, value_name, text);
  o.value = value;
  return o;
}

option_row each_value_option(const std::string &names, std::vector<std::string> *values,
                             const std::string &value_name, const std::string &text) {
  option_row o = option_of(names, option_takes::each_value, value_name, text);
  o.values = values;
  return o;
}

command_row command_of(const std::string &name, const std::string &summary,
                       const std::string &operands, const std::string &operand_kind,
                       int (*run)(const command_line &, options *), const std::string &about) {
  command_row row;
  row.about = about;
  row.name = name;
  row.summary = summary;
  row.operands = operands;
  row.operand_kind = operand_kind;
  row.run = run;
  return row;
}

std::string option_row::long_name() const {
  size_t at = names.find("--");
  if (at == std::string::npos) at = 0;
  return names.substr(at, names.find(',', at) - at);
}

// The option as the usage line shows it: its first name, with its value.
static std::string shown(const option_row &o) {
  std::string text = o.names.substr(0, o.names.find(','));
  if (o.takes != option_takes::nothing) text += " " + o.value_name;
  if (o.takes == option_takes::each_value) text += " ...";
  return text;
}

// A piece of a usage line that a line may begin with, and how many brackets
// around it are open there (a line that begins with it is indented by as
// many columns more).
struct usage_piece {
  std::string text;
  size_t depth;
};

// Pieces kept on one line when they fit: an option with those shown inside
// its brackets.
using usage_unit = std::vector<usage_piece>;

// Adds the units of o to *units: o with its alternatives, and the options
// shown with it, inside its brackets when it is not required, else after it.
static void add_units(const command_row &row, const option_row &o, size_t depth,
                      std::vector<usage_unit> *units) {
  std::string alone = shown(o);
  bool alternatives = false;
  for (const option_row &other : row.options) {
    if (other.or_else != o.long_name()) continue;
    alone += " | " + shown(other);
    alternatives = true;
  }
  std::vector<const option_row *> inner;
  for (const option_row &other : row.options) {
    if (other.with == o.long_name()) inner.push_back(&other);
  }
  if (o.required) {
    units->push_back({{alternatives ? "(" + alone + ")" : alone, depth}});
    for (const option_row *i : inner) add_units(row, *i, depth, units);
    return;
  }
  usage_unit unit = {{"[" + alone, depth}};
  std::vector<usage_unit> inside;
  for (const option_row *i : inner) add_units(row, *i, depth + 1, &inside);
  for (const usage_unit &u : inside) unit.insert(unit.end(), u.begin(), u.end());
  unit.back().text += "]";
  units->push_back(std::move(unit));
}

// The usage line's units: the operands (with the option that stands for
// them), each option, and what follows the options.
static std::vector<usage_unit> usage_units(const command_row &row) {
  std::vector<usage_unit> units;
  std::string operands = row.operands;
  for (const option_row &o : row.options) {
    if (o.or_operands) operands = "(" + operands + " | " + shown(o) + ")";
  }
  if (!operands.empty()) units.push_back({{operands, 0}});
  for (const option_row &o : row.options) {
    if (o.with.empty() && o.or_else.empty() && !o.or_operands) add_units(row, o, 0, &units);
  }
  if (!row.trailing.empty()) units.push_back({{row.trailing, 0}});
  return units;
}

std::string usage_line(const command_row &row) {
  // The help puts "usage: " before the first line and indents the others
  // as far.
  const size_t width = 79, before = 7;
  std::string out = "bindlet " + row.name;
  const size_t indent = before + out.size() + 1;
  size_t column = before + out.size();
  auto put = [&](const std::string &text, size_t depth, bool new_line) {
    if (new_line) {
      out += "\n" + std::string(indent + depth, ' ');
      column = indent + depth;
    } else {
      out += " ";
      ++column;
    }
    out += text;
    column += text.size();
  };
  for (const usage_unit &unit : usage_units(row)) {
    size_t length = unit.size() - 1;
    for (const usage_piece &p : unit) length += p.text.size();
    if (column + 1 + length <= width || indent + length <= width) {
      // The unit on one line: this one, or the next.
      bool new_line = column + 1 + length > width;
      std::string text;
      for (const usage_piece &p : unit) text += (text.empty() ? "" : " ") + p.text;
      put(text, unit[0].depth, new_line);
      continue;
    }
    // Too long for a line of its own: from the start of one, broken
    // between its pieces.
    bool new_line = column >= indent;
    for (const usage_piece &p : unit) {
      put(p.text, p.depth, new_line || column + 1 + p.text.size() > width);
      new_line = false;
    }
  }
  return out;
}
