// bindlet's lists of the interpreters' built-in functions, checked against
// the interpreter each build links (the system's shared library, the
// standalone one of --static): a name is built in when a call of it never
// reaches a file of that name on REGINA_MACROS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "packing.h"
#include "packing/program_scan.h"
#include "process.h"

namespace {

// The words of the interpreter's library that could name a function: its
// built-in functions are among them, spelt in upper case.
std::set<std::string> words_of_the_interpreter(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> words;
  std::string word;
  for (char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9' && !word.empty()) || c == '_') {
      word += c;
      continue;
    }
    // A whole string of its own, as the library's table of names holds them.
    if (c == '\0' && word.size() >= 2 && word.size() <= 20) words.insert(word);
    word.clear();
  }
  return words;
}

void expect_builtins_of(interpreter_kind kind, const std::string &command,
                        const std::string &file) {
  std::set<std::string> names = words_of_the_interpreter(file);
  ASSERT_GT(names.count("SUBSTR"), 0u) << "no table of names in " << file;
  // Both lists, so that what one has and the other lacks is probed in each.
  for (interpreter_kind k : {system_interpreter, standalone_interpreter}) {
    std::vector<std::string> listed = builtin_function_names(k);
    names.insert(listed.begin(), listed.end());
  }
  // The probe's own labels are answered by the probe.
  names.erase("PROBE");
  names.erase("SYNTAX");

  // Every name has a file that says so; a call with more arguments than any
  // built-in function takes is refused by a built-in before it does anything.
  temp_dir dir;
  mkdir((dir / "macros").c_str(), 0755);
  std::string list;
  for (const std::string &name : names) {
    write_file(dir / ("macros/" + name + ".rexx"), "return 'FILE'\n");
    list += " " + name;
  }
  write_file(
      dir / "probe.rexx",
      "names = '" + list +
          "'\n"
          "do i = 1 to words(names)\n"
          "  call probe word(names, i)\n"
          "end\n"
          "exit\n"
          "probe: procedure\n"
          "  signal on syntax\n"
          "  interpret 'x =' arg(1) || '(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20)'\n"
          "  if x == 'FILE' then say arg(1) 'file'\n"
          "  else say arg(1) 'built-in'\n"
          "  return\n"
          "syntax: say arg(1) 'built-in'\n"
          "  return\n");
  process_options o;
  o.env = {"REGINA_MACROS=" + dir / "macros"};
  o.cwd = dir.path;
  process_result r = run_process({command, dir / "probe.rexx"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t answered = 0;
  for (const std::string &line : split_lines(r.out)) {
    size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    std::string name = line.substr(0, blank);
    bool built_in = line.compare(blank + 1, std::string::npos, "built-in") == 0;
    EXPECT_EQ(is_builtin_function(name, kind), built_in)
        << name
        << (built_in ? " is a built-in function of the interpreter"
                     : " is no built-in function of the interpreter");
    ++answered;
  }
  EXPECT_EQ(answered, names.size());
}

TEST(BuiltinFunctions, AreThoseOfTheInterpreter) {
  const struct {
    interpreter_kind kind;
    std::string command, file;  // the interpreter's command, and where its names are
  } interpreters[] = {
      {system_interpreter, "regina", REGINA_LIBRARY},
      // Linked fully static, the command holds the interpreter whole.
      {standalone_interpreter, interpreter_for({"--static"}), interpreter_for({"--static"})},
  };
  for (const auto &interpreter : interpreters) {
    SCOPED_TRACE(interpreter.command);
    expect_builtins_of(interpreter.kind, interpreter.command, interpreter.file);
  }
}

}  // namespace
