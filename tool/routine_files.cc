// Routine files for the bindlet command: names, checks and call warnings.
#include "routine_files.h"

#include <string.h>
#include <sys/stat.h>

#include "files.h"
#include "program_scan.h"

// Turns file paths into REXX routine names, refuses routine files that cannot be bundled, and
// words the warnings about calls that the bundle will not answer. The name, in upper case and
// without its last extension, is what the checks and warnings compare. The warning functions
// expect the main program at index 0 of files and the routines after it. Problems come back as
// text, and an empty result means there are none.
std::string routine_name(const std::string &path) {
  std::string file = base_name(path);
  size_t dot = file.rfind('.');
  // Only the last extension goes, so "a.b.rexx" gives A.B; a dot in first place is kept, or
  // ".rexx" would leave an empty name.
  if (dot != std::string::npos && dot > 0) file.resize(dot);
  for (char &c : file) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return file;
}

// Tries the call's text with each suffix against the file's own name and against the upper-case
// name with its extension. The comparison is exact in case: FOO reaches "Foo.rexx" as FOO.rexx,
// but foo does not.
bool call_reaches_routine(const std::string &written, const std::string &name,
                          const std::string &file_name) {
  static const char *const suffixes[] = {"", ".rexx", ".rex", ".cmd", ".rx"};
  size_t dot = file_name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : file_name.substr(dot);
  // Tells whether the extension is one the loop below will append. If not, as in "foo.txt", the
  // routine answers to its bare name FOO instead.
  bool searched = false;
  for (const char *suffix : suffixes)
    searched = searched || (suffix[0] != '\0' && extension == suffix);
  for (const char *suffix : suffixes) {
    std::string looked_for = written + suffix;
    if (looked_for == file_name || looked_for == name + (searched ? extension : "")) return true;
  }
  return false;
}

bool is_routine_symbol(const std::string &name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '.') return false;
  for (unsigned char c : name) {
    // strchr also finds the terminating NUL of its list, so without the test for '\0' a NUL byte
    // would pass as a symbol character.
    bool symbol = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  (c != '\0' && strchr(".!?_@#$", c) != nullptr);
    if (!symbol) return false;
  }
  return true;
}

// True when a and b name the same file: the same path, or the same inode.
static bool same_input(const std::string &a, const std::string &b) {
  // stat follows links, so a symbolic link and its target count as one file. When either stat
  // fails, only equal paths match.
  struct stat sa, sb;
  return a == b || (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
                    sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

std::string check_routine_files(const std::string &program, const std::vector<std::string> &paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string &path = paths[i];
    if (path.empty()) return "a routine's path is empty";
    std::string prefix = "cannot bundle the routine '" + path + "': ";
    // Comes before same_input, which would look for a file named "-" in the current folder.
    if (path == "-") return prefix + "a routine cannot come from standard input";
    if (same_input(path, program)) return prefix + "it is the main program";
    std::string name = routine_name(path);
    if (!is_routine_symbol(name)) return prefix + "its name, " + name + ", is not a REXX symbol";
    // The disclosure names each routine's file on a line of its own.
    for (unsigned char c : base_name(path)) {
      if (c < 0x20 || c == 0x7F) return prefix + "its file name holds a control character";
    }
    // Looks only at earlier paths, so each pair is compared once and the later path is the one
    // reported.
    for (size_t k = 0; k < i; ++k) {
      if (paths[k] == path) return "'" + path + "' is given twice";
      if (same_input(paths[k], path))
        return "'" + path + "' is given twice, also as '" + paths[k] + "'";
      // Reached only for different files: "a/foo.rexx" and "b/Foo.cmd" both become FOO, and a call
      // could not tell them apart.
      if (routine_name(paths[k]) == name) {
        return prefix + "its name, " + name + ", is also that of '" + paths[k] +
               "' (names are matched in any case)";
      }
    }
  }
  return "";
}

std::vector<std::string> unbundled_call_warnings(const std::vector<packed_file> &files,
                                                 const std::vector<std::string> &folders) {
  std::string looked_in;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Three folders read as "'a', 'b' or 'c'".
    if (i > 0) looked_in += i + 1 == folders.size() ? " or " : ", ";
    looked_in += "'" + folders[i] + "'";
  }
  bool loads_packages = false;
  for (size_t i = 0; i < files.size(); ++i) {
    // One file that calls RxFuncAdd is enough to soften the warnings for all files, the main
    // program included.
    loads_packages = loads_packages || calls_rxfuncadd(files[i].text);
  }
  std::vector<std::string> warned, out;
  for (const packed_file &f : files) {
    for (const routine_call &call : external_calls(f.text)) {
      bool known = false;
      // Starts at 1 because the main program is not a routine that a call can reach.
      for (size_t i = 1; i < files.size(); ++i) {
        known = known || call_reaches_routine(call.written, routine_name(files[i].path),
                                              base_name(files[i].path));
      }
      // A name is warned about once, at its first call, however many files call it later.
      for (const std::string &name : warned) known = known || name == call.name;
      if (known) continue;
      warned.push_back(call.name);
      std::string message = "'" + f.path + "' line " + std::to_string(call.line) + " calls " +
                            call.name + ", which is not in the executable";
      if (!looked_in.empty()) message += " (no file in " + looked_in + " answers it)";
      message += ": at run time the interpreter looks for it on REGINA_MACROS and PATH";
      if (loads_packages) message += ", unless a function package loaded with RxFuncAdd has it";
      out.push_back(message);
    }
  }
  return out;
}

std::vector<std::string> builtin_routine_warnings(const std::vector<packed_file> &files) {
  std::vector<std::string> out;
  for (size_t i = 1; i < files.size(); ++i) {
    std::string name = routine_name(files[i].path);
    if (!is_builtin_function(name)) continue;
    out.push_back("the routine '" + files[i].path + "' is named like the built-in function " +
                  name + ": the interpreter calls the built-in function and never that file");
  }
  return out;
}
