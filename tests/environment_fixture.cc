// The program that reads the environment, its routine and its data file.
#include "environment_fixture.h"

#include <sys/stat.h>

// Builds a REXX program from a table of expressions, so that the lines it prints and the labels
// for them come from one list. The reads run in sequence within one process, so each sees what
// earlier VALUE calls set. Reordering the table therefore changes the expected values.
const std::vector<environment_read> &environment_reads() {
  // The plain reads of BINDLET_UNSET must precede envread('BINDLET_UNSET', 'x'), which sets it.
  static const std::vector<environment_read> reads = {
      {"unset", "value('BINDLET_UNSET', , 'ENVIRONMENT')"},
      {"unset, its length", "length(value('BINDLET_UNSET', , 'ENVIRONMENT'))"},
      {"unset, compared with ''", "value('BINDLET_UNSET', , 'ENVIRONMENT') \\= ''"},
      {"unset, by GETENV", "getenv('BINDLET_UNSET')"},
      {"empty", "value('BINDLET_EMPTY', , 'ENVIRONMENT')"},
      {"set", "value('BINDLET_SET', , 'ENVIRONMENT')"},
      {"set, by GETENV", "getenv('BINDLET_SET')"},
      {"the old value VALUE returns for an unset variable",
       "value('BINDLET_NEW', 'fresh', 'ENVIRONMENT')"},
      {"set by VALUE", "value('BINDLET_NEW', , 'ENVIRONMENT')"},
      {"the old value VALUE returns for a set variable",
       "value('BINDLET_SET', 'changed', 'ENVIRONMENT')"},
      {"changed by VALUE", "value('BINDLET_SET', , 'ENVIRONMENT')"},
      {"unset, in a routine", "envread('BINDLET_UNSET')"},
      {"the old value for an unset variable, in a routine", "envread('BINDLET_UNSET', 'x')"},
      {"set by VALUE, in a routine", "envread('BINDLET_NEW')"},
  };
  return reads;
}

std::vector<std::string> environment_variables() {
  return {"BINDLET_EMPTY=", "BINDLET_SET=the value"};
}

std::vector<std::string> write_environment_sources(const temp_dir &dir) {
  mkdir((dir / "src").c_str(), 0755);
  // Keeps the path through its last separator of either kind: '/t/src/main.rexx' gives max(7, 0),
  // hence '/t/src/'.
  std::string program =
      "parse source . . me\n"
      "here = left(me, max(lastpos('/', me), lastpos('\\', me)))\n"
      "say 'data [' || linein(here'data.txt') || ']'\n";
  int n = 0;
  for (const environment_read &r : environment_reads()) {
    program += "say '" + std::to_string(n++) + " [' || " + r.expression + " || ']'\n";
  }
  write_file(dir / "src/main.rexx", program);
  // Counting arguments keeps a plain read from passing an empty arg(2), which would set the
  // variable.
  write_file(dir / "src/ENVREAD.rexx",
             "if arg() = 1 then return value(arg(1), , 'ENVIRONMENT')\n"
             "return value(arg(1), arg(2), 'ENVIRONMENT')\n");
  write_file(dir / "src/data.txt", "the data\n");
  return {dir / "src/ENVREAD.rexx", "--data", dir / "src/data.txt"};
}
