// The inspect command, a row of the command table: its operand checked, the
// executable read and what it holds printed.
#include "inspect/inspect_command.h"

#include <string>

#include "inspect/inspect.h"

int run_inspect(const command_line &, options *opt) {
  if (opt->operands.empty()) return usage_error(opt->command, "no executable given");
  if (opt->operands.size() > 1) {
    return usage_error(opt->command, "unexpected operand '" + opt->operands[1] + "'");
  }
  const std::string &path = opt->operands[0];
  std::string error;
  inspection in;
  if (!inspect_file(path, &in, &error)) return fail(exit_input, "cannot inspect", path, error);
  return print_output(opt->json ? inspection_json(in) : inspection_text(in));
}
