// A command of bindlet as a row: its name, summary, operands, options and
// handler, and the usage line made of them.
#ifndef BINDLET_TOOL_COMMAND_LINE_COMMAND_ROW_H
#define BINDLET_TOOL_COMMAND_LINE_COMMAND_ROW_H

#include <string>
#include <vector>

#include "common/options.h"

// What an option takes after its name.
enum class option_takes {
  nothing,     // a flag
  one_value,   // given once: a second time is refused
  each_value,  // given as often as wanted, each value kept in order
};

// An option of a command as declared: its names, what it takes and where
// that goes, its help, and how the usage line shows it.
struct option_row {
  std::string names;  // "-o,--output": short names first
  option_takes takes = option_takes::nothing;
  std::string value_name;  // "PATH": in the help, the usage and the completion
  std::string text;        // the help's description
  bool *flag = nullptr;
  std::string *value = nullptr;
  std::vector<std::string> *values = nullptr;
  // The usage line: shown bare rather than in brackets; inside the
  // brackets of the option named with (a long name); as the alternative of
  // the option named or_else; as the alternative of the operands.
  bool required = false;
  std::string with;
  std::string or_else;
  bool or_operands = false;
  // An empty value is the command's to judge; else the parse refuses it
  // ("-o ''", "--target="), not taking it for none: a variable that a
  // script left unset must not quietly build something else.
  bool empty_value_judged = false;
  // Set by the parse to whether the option was given, where the command
  // tells a value given from none (an empty --name from no --name).
  bool *given = nullptr;

  // "--output" of "-o,--output": the name that messages give; the first
  // name of an option without a long one.
  std::string long_name() const;

  // The usage line's marks, set as the row is declared.
  option_row &shown_required() {
    required = true;
    return *this;
  }
  option_row &shown_with(const std::string &option) {
    with = option;
    return *this;
  }
  option_row &shown_or(const std::string &option) {
    or_else = option;
    return *this;
  }
  option_row &shown_or_operands() {
    or_operands = true;
    return *this;
  }
  option_row &judges_empty_value() {
    empty_value_judged = true;
    return *this;
  }
  option_row &tells_given(bool *was_given) {
    given = was_given;
    return *this;
  }
};

option_row flag_option(const std::string &names, bool *flag, const std::string &text);
option_row value_option(const std::string &names, std::string *value, const std::string &value_name,
                        const std::string &text);
option_row each_value_option(const std::string &names, std::vector<std::string> *values,
                             const std::string &value_name, const std::string &text);

struct command_line;

// A command of bindlet. A command of another ("target add") follows the row
// of that one ("target"), which has no handler of its own.
struct command_row {
  std::string name;          // "build", "target add"
  std::string summary;       // its line in the list of commands
  std::string operands;      // the usage line's words before the options: "PROGRAM [ROUTINE ...]"
  std::string operand_kind;  // what an operand is, for the completion: "FILE"
  std::vector<option_row> options;
  std::string trailing;  // the usage line's words after the options: "[-- ARGS ...]"
  std::string about;     // the help's paragraphs between the usage and the lists
  std::string notes;     // the help's paragraphs after the lists
  // Where the words after "--" go: the operands, unless the command names
  // a list of its own (run's program arguments).
  std::vector<std::string> *after_options = nullptr;
  int (*run)(const command_line &cl, ::options *opt) = nullptr;
};

// The row of a command: its name, its line in the list of commands, the
// usage line's operands and what they are, its handler (null for a command
// of commands) and what its help says between the usage and the lists; the
// options and the rest are set after.
command_row command_of(const std::string &name, const std::string &summary,
                       const std::string &operands, const std::string &operand_kind,
                       int (*run)(const command_line &, options *), const std::string &about = "");

// The usage line of row, "bindlet NAME OPERANDS OPTIONS TRAILING", made
// from its declarations and laid out for the help, which puts "usage: "
// before it: lines of at most 79 columns with that, the lines after the
// first indented to stand under the operands.
std::string usage_line(const command_row &row);

#endif
