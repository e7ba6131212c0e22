// Routine files for the bindlet command: names, checks and call warnings.
#include "packing/routine_files.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/files.h"
#include "packing/program_scan.h"
#include "rexx_text.h"
#include "routine_names.h"

// Turns routine paths into the names they are called by, refuses paths that clash, and warns of
// calls that no packed file answers or that a built-in function takes. The other functions build
// on this name: the checks compare it, and names_reaching_routine combines it with the file name
// and the interpreter's suffixes to give the spellings a call may use. In the lists of packed
// files, entry 0 is the main program, so loops over routines start at 1. A leading dot starts no
// extension here, so .hidden stays whole, and only ASCII letters change case.
std::string routine_name(const std::string &path) {
  std::string file = base_name(path);
  size_t dot = file.rfind('.');
  if (dot != std::string::npos && dot > 0) file.resize(dot);
  for (char &c : file) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return file;
}

const std::vector<std::string> &routine_suffixes() {
  static const std::vector<std::string> suffixes = [] {
    std::vector<std::string> out = {""};
    std::string list = BINDLET_ROUTINE_EXTENSIONS;
    // Splits the list at its commas; min turns a missing comma into the end of the list. For
    // "a,bc" the items are a, with at then 2, and bc, after which at is 5, past the size of 4, and
    // the loop ends.
    for (size_t at = 0; at <= list.size();) {
      size_t end = std::min(list.find(',', at), list.size());
      out.push_back("." + list.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }();
  return suffixes;
}

std::vector<std::string> names_reaching_routine(const std::string &name,
                                                const std::string &file_name) {
  size_t dot = file_name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : file_name.substr(dot);
  bool searched = false;
  for (const std::string &suffix : routine_suffixes())
    searched = searched || (!suffix.empty() && extension == suffix);
  std::vector<std::string> out;
  for (const std::string &answered : {file_name, name + (searched ? extension : "")}) {
    for (const std::string &suffix : routine_suffixes()) {
      size_t n = suffix.size();
      if (answered.size() < n || answered.compare(answered.size() - n, n, suffix) != 0) continue;
      std::string written = answered.substr(0, answered.size() - n);
      // A name the interpreter takes as suffixed already gets no suffix added.
      if (n > 0 && ends_in_routine_extension(written.data(), written.size())) continue;
      out.push_back(std::move(written));
    }
  }
  return out;
}

bool call_reaches_routine(const std::string &written, const std::string &name,
                          const std::string &file_name) {
  for (const std::string &reaching : names_reaching_routine(name, file_name)) {
    if (reaching == written) return true;
  }
  return false;
}

bool is_routine_symbol(const std::string &name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '.') return false;
  // As unsigned char, bytes of 0x80 and above reach is_symbol_char as positive values.
  for (unsigned char c : name) {
    if (!is_symbol_char(c)) return false;
  }
  return true;
}

// A file's identity, its device and inode; false when it cannot be told.
static bool file_identity(const std::string &path, std::pair<dev_t, ino_t> *id) {
  struct stat st;
  // stat follows symbolic links, so a link and its target have one identity, as do two hard links.
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// The multiplication keeps swapped pairs apart: a plain XOR would give device 1, inode 2 and
// device 2, inode 1 the same hash. Equality is still decided by the pair itself.
struct identity_hash {
  size_t operator()(const std::pair<dev_t, ino_t> &id) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(id.first) * 0x9E3779B97F4A7C15ULL ^
                                 static_cast<uint64_t>(id.second));
  }
};

std::string check_routine_files(const std::string &program, const std::vector<std::string> &paths) {
  // Each file is looked at once: the earlier paths, their files and their
  // names are all different (else the check has ended), so that each table
  // gives at most one earlier path that clashes with the next.
  std::pair<dev_t, ino_t> program_id;
  bool program_known = file_identity(program, &program_id);
  std::unordered_map<std::string, size_t> by_path, by_name;
  std::unordered_map<std::pair<dev_t, ino_t>, size_t, identity_hash> by_file;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string &path = paths[i];
    if (path.empty()) return "a routine's path is empty";
    std::string prefix = "cannot bundle the routine '" + path + "': ";
    if (path == "-") return prefix + "a routine cannot come from standard input";
    std::pair<dev_t, ino_t> id;
    // When the file cannot be looked up, id stays all zero. Each use is therefore guarded by
    // known, or two absent files would pass for the same one.
    bool known = path != program && file_identity(path, &id);
    if (path == program || (known && program_known && id == program_id))
      return prefix + "it is the main program";
    std::string name = routine_name(path);
    if (!is_routine_symbol(name)) return prefix + "its name, " + name + ", is not a REXX symbol";
    // The disclosure names each routine's file on a line of its own.
    for (unsigned char c : base_name(path)) {
      // The symbol check does not cover the extension: a.re, a newline and xx has the valid name
      // A. Folders may hold such characters, since only the base name is looked at.
      if (c < 0x20 || c == 0x7F) return prefix + "its file name holds a control character";
    }
    // The first earlier path that clashes, as a pairwise look would meet it.
    size_t same_path = paths.size(), same_file = paths.size(), same_name = paths.size();
    if (auto p = by_path.find(path); p != by_path.end()) same_path = p->second;
    if (known) {
      if (auto f = by_file.find(id); f != by_file.end()) same_file = f->second;
    }
    if (auto n = by_name.find(name); n != by_name.end()) same_name = n->second;
    size_t k = std::min({same_path, same_file, same_name});
    if (k < paths.size()) {
      // One earlier path can clash in several ways at once, since the same path also has the same
      // name. The tests go from the closest match to the loosest, so the message gives the most
      // exact reason.
      if (k == same_path) return "'" + path + "' is given twice";
      if (k == same_file) return "'" + path + "' is given twice, also as '" + paths[k] + "'";
      return prefix + "its name, " + name + ", is also that of '" + paths[k] +
             "' (names are matched in any case)";
    }
    by_path.emplace(path, i);
    if (known) by_file.emplace(id, i);
    by_name.emplace(name, i);
  }
  return "";
}

std::vector<std::string> unbundled_call_warnings(const std::vector<packed_file> &files,
                                                 const std::vector<std::string> &folders,
                                                 interpreter_kind kind) {
  std::string looked_in;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) looked_in += i + 1 == folders.size() ? " or " : ", ";
    looked_in += "'" + folders[i] + "'";
  }
  bool loads_packages = false, regutil = false;
  for (size_t i = 0; i < files.size(); ++i) {
    loads_packages = loads_packages || calls_rxfuncadd(files[i].text);
    // Registered once, regutil's functions answer the calls of every file.
    regutil = regutil || loads_regutil(files[i].text);
  }
  // Every name a call may write to reach a bundled routine, looked up once a call.
  std::unordered_set<std::string> answered, warned;
  for (size_t i = 1; i < files.size(); ++i) {
    for (std::string &written :
         names_reaching_routine(routine_name(files[i].path), base_name(files[i].path)))
      answered.insert(std::move(written));
  }
  std::vector<std::string> out;
  for (const packed_file &f : files) {
    for (const routine_call &call : external_calls(f.text, kind)) {
      if (answered.count(call.written) != 0 || (regutil && is_regutil_function(call.name)) ||
          !warned.insert(call.name).second)
        continue;
      std::string message = "'" + f.path + "' line " + std::to_string(call.line) + " calls " +
                            call.name + ", which is not in the executable";
      if (!looked_in.empty()) message += " (no file in " + looked_in + " answers it)";
      message += ": at run time the interpreter looks for it on REGINA_MACROS and PATH";
      if (loads_packages) message += ", unless a function package loaded with RxFuncAdd has it";
      out.push_back(message);
    }
    // A call through INTERPRET runs only when the program does: no search
    // for routines follows it.
    // In a file that loads function packages, a name of the text may be one
    // of theirs, which only the run tells.
    bool file_loads_packages = calls_rxfuncadd(f.text);
    for (const routine_call &call : interpreted_calls(f.text)) {
      if (!call.name.empty() && (answered.count(call.written) != 0 || file_loads_packages))
        continue;
      if (!call.name.empty() && !warned.insert(call.name).second) continue;
      std::string where = "'" + f.path + "' line " + std::to_string(call.line);
      out.push_back(
          call.name.empty()
              ? where +
                    " calls through INTERPRET a routine named at run time, which bindlet cannot "
                    "see: --routine-path does not bundle it; give its file after the program"
              : where + " calls " + call.name +
                    " through INTERPRET, which is not in the executable: --routine-path does not "
                    "follow such calls, so give its file after the program, or at run time the "
                    "interpreter looks for it on REGINA_MACROS and PATH");
    }
  }
  return out;
}

std::vector<std::string> builtin_routine_warnings(const std::vector<packed_file> &files,
                                                  interpreter_kind kind) {
  std::vector<std::string> out;
  for (size_t i = 1; i < files.size(); ++i) {
    std::string name = routine_name(files[i].path);
    if (!is_builtin_function(name, kind)) continue;
    out.push_back("the routine '" + files[i].path + "' is named like the built-in function " +
                  name + ": the interpreter calls the built-in function and never that file");
  }
  return out;
}
