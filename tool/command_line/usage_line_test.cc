// The usage lines made of a row's declarations: what each mark shows, and
// the lines' layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line/command_row.h"

namespace {

struct bound {
  bool flag = false;
  std::string value;
  std::vector<std::string> values;
};

TEST(UsageLine, ShowsEachOptionAsItsRowMarksIt) {
  bound b;
  struct {
    std::string operands;
    std::vector<option_row> options;
    std::string trailing;
    std::string usage;
  } cases[] = {
      {"FILE",
       {flag_option("-v,--verbose", &b.flag, ""), value_option("--name", &b.value, "NAME", ""),
        each_value_option("--data", &b.values, "PATH", "")},
       "",
       "bindlet x FILE [-v] [--name NAME] [--data PATH ...]"},
      // Required, and one of two required.
      {"FILE",
       {value_option("-o,--output", &b.value, "FILE", "").shown_required(),
        value_option("--key-file", &b.value, "FILE", "").shown_required(),
        flag_option("--no-key", &b.flag, "").shown_or("--key-file")},
       "",
       "bindlet x FILE -o FILE (--key-file FILE | --no-key)"},
      // Inside the brackets of an optional one, after a required one; an
      // optional choice of two.
      {"",
       {value_option("--target", &b.value, "ARCH", ""),
        value_option("--target-prefix", &b.value, "DIR", "").shown_with("--target"),
        value_option("--cert", &b.value, "FILE", "").shown_required(),
        value_option("--key", &b.value, "FILE", "").shown_with("--cert"),
        value_option("--pass-file", &b.value, "FILE", "").shown_with("--cert"),
        value_option("--pass-env", &b.value, "VAR", "").shown_or("--pass-file")},
       "[-- ARGS ...]",
       "bindlet x [--target ARCH [--target-prefix DIR]] --cert FILE [--key FILE]\n"
       "                 [--pass-file FILE | --pass-env VAR] [-- ARGS ...]"},
      // The operands or an option.
      {"ARCH",
       {flag_option("--all", &b.flag, "").shown_or_operands(),
        value_option("--prefix", &b.value, "DIR", "")},
       "",
       "bindlet x (ARCH | --all) [--prefix DIR]"},
  };
  for (const auto &c : cases) {
    command_row row;
    row.name = "x";
    row.operands = c.operands;
    row.options = c.options;
    row.trailing = c.trailing;
    EXPECT_EQ(usage_line(row), c.usage);
  }
}

TEST(UsageLine, KeepsEachOptionWholeAndBreaksOnlyWhatNoLineHolds) {
  bound b;
  command_row row;
  row.name = "build";
  row.operands = "PROGRAM [ROUTINE ...]";
  for (const char *name : {"--alpha", "--bravo", "--charlie", "--delta", "--echo"}) {
    row.options.push_back(value_option(name, &b.value, "VALUE", ""));
  }
  row.options.push_back(value_option("--sign", &b.value, "CERTIFICATE", ""));
  for (const char *name : {"--sign-key", "--sign-password-file", "--timestamp-url"}) {
    row.options.push_back(value_option(name, &b.value, "SOMETHING", "").shown_with("--sign"));
  }
  // After "usage: ", no line is wider than 79 columns; the lines after the
  // first stand under the operands, one column further inside each bracket.
  EXPECT_EQ(usage_line(row),
            "bindlet build PROGRAM [ROUTINE ...] [--alpha VALUE] [--bravo VALUE]\n"
            "                     [--charlie VALUE] [--delta VALUE] [--echo VALUE]\n"
            "                     [--sign CERTIFICATE [--sign-key SOMETHING]\n"
            "                      [--sign-password-file SOMETHING]\n"
            "                      [--timestamp-url SOMETHING]]");
}

}  // namespace
