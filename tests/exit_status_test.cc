// End to end: the exit status of a packed program that returns a string, or
// that the interpreter stops with an error, in both call types, compared with
// the interpreter's command on the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

// One program runs every case: its argument is the clause that ends it.
struct ending_programs {
  temp_dir dir;
  std::string source, as_command, as_subroutine;
  ending_programs() {
    const std::string program = "interpret arg(1)\n";
    as_command =
        pack_program(bindlet, dir, program, "command", {"--no-key", "--call-type", "command"});
    as_subroutine = pack_program(bindlet, dir, program, "subroutine", {"--no-key"});
    source = dir / "subroutine.rexx";
  }
};

TEST(ExitStatus, ReturnedStringGivesTheInterpretersStatusInBothCallTypes) {
  ending_programs p;
  const std::string endings[] = {
      // Whole numbers, as the return code slot already gave them.
      "exit 3",
      "exit 0",
      "exit 255",
      "exit 256",
      "exit -1",
      "exit 70000",
      "exit 65535",
      "exit 32768",
      "exit -32769",
      "exit 2147483647",
      "exit -2147483647",
      "return 7",
      // Nothing returned.
      "exit",
      "return",
      "nop",
      "exit ''",
      // Numbers in other forms.
      "exit 1e2",
      "exit '1E+1'",
      "exit '1.5e1'",
      "exit '.5e1'",
      "exit '250e-1'",
      "exit '100e-2'",
      "exit '1e-0'",
      "exit 3.0",
      "exit '1.'",
      "exit '0.00'",
      "exit '-0'",
      "exit '+5'",
      "exit ' 12 '",
      "exit '- 7'",
      "exit ' +  9 '",
      "exit '5.e1'",
      "exit '0000000000000000000000000000000000000000000000000000000005'",
      "numeric digits 3; exit 12345",
      "numeric digits 3; exit 12345 + 0",
      // Blanks as the interpreter reads them, around the number only.
      "exit '09'x || '7'",
      "exit '7' || '0a'x",
      "exit '0d'x || '7' || '0d'x",
      "exit '0b0c'x || '7'",
      "exit '9' || '09'x || '9'",
      "exit '7' || '00'x",
      // Not whole, or too large for an int: 0.
      "exit 2.5",
      "exit '2.50'",
      "exit 1 / 3",
      "exit '5.0000000000000000000000000001'",
      "exit 1e9",
      "exit 1e10",
      "exit 2147483648",
      "exit -2147483648",
      "exit 12345678901234567890",
      "exit '1e999999999'",
      "exit '1e99999999999'",
      "exit '5e-99999999999'",
      "exit '123456789012.5e-2'",
      // Not numbers: 0.
      "exit '5 3'",
      "exit 12 13",
      "exit 'abc'",
      "exit '0x10'",
      "exit '1e'",
      "exit '1e+'",
      "exit 'e5'",
      "exit '.'",
      "exit '-'",
      "exit '+-5'",
      "exit '1.2.3'",
      "exit '1 e2'",
      // Longer than the interpreter's result buffer.
      "exit copies('1', 300)",
      "exit '8' || copies(' ', 300)",
      "exit copies('0', 300) || 6",
      "exit copies(' ', 300) || 7 || copies(' ', 300)",
      "exit copies('x', 100000)",
  };
  for (const std::string &ending : endings) {
    process_result regina = run_process({"regina", p.source, ending});
    ASSERT_EQ(regina.signal, 0) << ending;
    ASSERT_EQ(regina.err, "") << ending;
    process_result regina_a = run_process({"regina", "-a", p.source, ending});
    EXPECT_EQ(regina_a.status, regina.status) << ending;
    for (const std::string &exe : {p.as_command, p.as_subroutine}) {
      process_result packed = run_process({exe, ending});
      EXPECT_EQ(packed.signal, 0) << ending;
      EXPECT_EQ(packed.err, "") << ending;
      EXPECT_EQ(packed.status, regina.status) << exe << ": " << ending;
    }
  }
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The error number N of "Error N running" in the interpreter's message.
std::string error_number(const std::string &err) {
  size_t at = err.find("Error ");
  if (at == std::string::npos) return "";
  return err.substr(at + 6, err.find(' ', at + 6) - at - 6);
}

TEST(ExitStatus, InterpreterErrorGivesTheInterpretersStatusInBothCallTypes) {
  // Errors found as the program runs, and syntax errors (packed unchecked),
  // which the interpreter finds before the first clause; with --precompile
  // too, where the program starts from its image.
  const struct {
    const char *name;
    const char *text;
  } programs[] = {
      {"division", "say 'before'\nsay 1/0\n"},
      {"unclosed_do", "do i = 1 to 3\n  say i\n"},
      {"unmatched_paren", "x = (1 + 2\n"},
      {"no_label", "signal nowhere\n"},
      {"bad_argument", "say left('abc', -1)\n"},
      {"not_a_number", "x = 'abc' + 1\n"},
      {"in_interpret", "interpret 'say (1'\n"},
      {"in_a_label", "call sub\nexit 0\nsub: return 1 + 'x'\n"},
  };
  temp_dir dir;
  for (const auto &program : programs) {
    const std::string source = dir / (std::string(program.name) + ".rexx");
    write_file(source, program.text);
    process_result regina = run_process({"regina", source});
    process_result regina_a = run_process({"regina", "-a", source});
    ASSERT_EQ(regina.signal, 0) << program.name;
    ASSERT_NE(regina.status, 0) << program.name << ": " << regina.err;
    const std::string number = error_number(regina.err);
    ASSERT_FALSE(number.empty()) << program.name << ": " << regina.err;
    const struct {
      const char *suffix;
      std::vector<std::string> options;
      const process_result &reference;
    } builds[] = {
        {"_command", {"--call-type", "command"}, regina},
        {"_subroutine", {}, regina_a},
        {"_precompiled", {"--precompile"}, regina_a},
    };
    for (const auto &b : builds) {
      const std::string exe = dir / (std::string(program.name) + b.suffix);
      std::vector<std::string> cmd = {bindlet, "build",    source,      "-o",
                                      exe,     "--no-key", "--no-check"};
      cmd.insert(cmd.end(), b.options.begin(), b.options.end());
      process_result built = run_process(cmd);
      ASSERT_EQ(built.status, 0) << built.err;
      process_result packed = run_process({exe});
      EXPECT_EQ(packed.signal, 0) << exe;
      EXPECT_EQ(packed.out, b.reference.out) << exe;
      // The interpreter's message names the executable, and the launcher's line follows.
      EXPECT_EQ(packed.err, replaced(b.reference.err, source, exe) +
                                "Error from Rexx interpreter: -" + number + "\n")
          << exe;
      EXPECT_EQ(packed.status, b.reference.status) << exe;
      EXPECT_EQ(packed.status, 256 - std::stoi(number)) << exe;
    }
  }
}

}  // namespace
