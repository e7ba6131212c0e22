// The routine search: folders read once each, file names matched in any case.
// A 32-bit build reads folders with 64-bit inode numbers, which readdir and
// stat otherwise refuse (EOVERFLOW) on file systems that hand them out.
#define _FILE_OFFSET_BITS 64
#include "packing/routine_search.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/files.h"
#include "packing/program_scan.h"
#include "packing/record_writer.h"
#include "packing/syntax_check.h"
#include "routine_names.h"

std::vector<std::string> routine_folders(const std::vector<std::string> &values) {
  std::vector<std::string> out;
  for (const std::string &value : values) {
    size_t i = 0;
    while (i <= value.size()) {
      size_t end = value.find(':', i);
      if (end == std::string::npos) end = value.size();
      if (end > i) out.push_back(value.substr(i, end - i));
      i = end + 1;
    }
  }
  return out;
}

// The names of folder's entries, sorted; false with the reason when it cannot
// be read.
static bool read_folder(const std::string &folder, std::vector<std::string> *names,
                        std::string *error) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = strerror(errno);
    return false;
  }
  names->clear();
  errno = 0;
  while (struct dirent *entry = readdir(dir)) names->push_back(entry->d_name);
  int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) {
    *error = strerror(read_errno);
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

static std::string joined(const std::string &folder, const std::string &file) {
  return folder + (folder.back() == '/' ? "" : "/") + file;
}

// True when file, a name in a folder, answers a call that writes written:
// one of the names the interpreter looks for, in any case, which gives the
// routine the call's name, as it would listed on the command line, and by
// which the executable finds it.
static bool answers(const std::string &file, const std::string &written) {
  for (const std::string &suffix : routine_suffixes()) {
    size_t n = written.size(), s = suffix.size();
    if (file.size() != n + s || strncasecmp(file.data(), written.data(), n) != 0 ||
        strcasecmp(file.c_str() + n, suffix.c_str()) != 0)
      continue;
    std::string name = routine_name(file);
    if (strcasecmp(name.c_str(), written.c_str()) == 0 && call_reaches_routine(written, name, file))
      return true;
  }
  return false;
}

// A folder's entries in the order of their names, and for each name a call
// may write, in lower case, the entries that may answer it: those that are
// that name with one of the suffixes or none, in any case. A call then looks
// at its few candidates rather than at every entry.
struct folder_entries {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<size_t>> by_written;
};

static std::string lower_case(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

static void index_entries(folder_entries *f) {
  for (size_t i = 0; i < f->names.size(); ++i) {
    const std::string &entry = f->names[i];
    for (const std::string &suffix : routine_suffixes()) {
      size_t n = suffix.size();
      if (entry.size() >= n && strcasecmp(entry.c_str() + entry.size() - n, suffix.c_str()) == 0)
        f->by_written[lower_case(entry.substr(0, entry.size() - n))].push_back(i);
    }
  }
}

// Why file, whose name is written with a suffix in any case, answers no
// call that writes written.
static std::string why_not_answering(const std::string &file, const std::string &written) {
  if (ends_in_routine_extension(written.data(), written.size()) && file.size() > written.size() &&
      file.compare(0, written.size(), written) == 0)
    return "the interpreter takes " + written +
           " for a name with its extension, and never "
           "looks for " +
           file;
  std::string name = routine_name(file);
  if (strcasecmp(name.c_str(), written.c_str()) != 0) return "its routine would be named " + name;
  return "a call of " + written + " looks for that case only";
}

// The files of folder that answer a call that writes written, into *paths;
// those of its name with a suffix that do not, with the reason, into
// *passed_over when it is not null.
static void answering_in(const std::string &folder, const folder_entries &entries,
                         const std::string &written, std::vector<std::string> *paths,
                         std::vector<std::pair<std::string, std::string>> *passed_over = nullptr) {
  paths->clear();
  auto candidates = entries.by_written.find(lower_case(written));
  if (candidates == entries.by_written.end()) return;
  for (size_t i : candidates->second) {
    const std::string &entry = entries.names[i];
    std::string path = joined(folder, entry);
    if (!is_file(path)) continue;
    if (answers(entry, written)) {
      paths->push_back(path);
    } else if (passed_over != nullptr && entry.size() > written.size()) {
      passed_over->push_back({path, why_not_answering(entry, written)});
    }
  }
}

bool files_answering(const std::string &folder, const std::string &written,
                     std::vector<std::string> *paths, std::string *error) {
  folder_entries entries;
  if (!read_folder(folder, &entries.names, error)) return false;
  index_entries(&entries);
  answering_in(folder, entries, written, paths);
  return true;
}

// "'a', 'b' and 'c'".
static std::string quoted_list(const std::vector<std::string> &paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += i + 1 == paths.size() ? " and " : ", ";
    out += "'" + paths[i] + "'";
  }
  return out;
}

// Has the interpreter check the routines found in files[from..], which are
// found[from - first_found..]: the system's library in one child, a
// standalone interpreter's checker once for each. A file found is checked
// even with --no-check: the check is what tells a REXX file from any other.
static bool check_found(const std::vector<packed_file> &files,
                        const std::vector<found_routine> &found, size_t first_found, size_t from,
                        const routine_interpreter &interpreter, std::string *error) {
  size_t failed = 0;
  std::string reason;
  syntax_status status = syntax_ok;
  if (interpreter.checker.empty()) {
    std::vector<syntax_input> inputs;
    for (size_t k = from; k < files.size(); ++k) inputs.push_back({&files[k].text, files[k].path});
    status = check_syntax_each(inputs, &failed, &reason);
  } else {
    for (; from + failed < files.size(); ++failed) {
      const packed_file &f = files[from + failed];
      status = check_syntax_with(interpreter.checker, f.text, f.path, &reason);
      if (status != syntax_ok) break;
    }
  }
  if (status == syntax_ok) return true;
  const found_routine &r = found[from - first_found + failed];
  std::string call =
      "for the call of " + r.name + " at '" + r.caller + "' line " + std::to_string(r.line);
  if (status == syntax_error) {
    // The interpreter has printed its message, as for a routine given by hand.
    *error = "syntax error in '" + r.path + "' (found " + call + ")" +
             (interpreter.name.empty() ? "" : ": refused by " + interpreter.name);
  } else {
    reason.resize(std::min(reason.size(), reason.find("; --no-check")));
    *error = "cannot check the routine '" + r.path + "' (" + call + "): " + reason;
  }
  return false;
}

bool find_routines(const std::vector<std::string> &folders, std::vector<packed_file> *files,
                   std::vector<found_routine> *found, std::vector<found_routine> *passed_over,
                   std::string *error, const routine_interpreter &interpreter) {
  std::map<std::string, folder_entries> entries;
  for (const std::string &folder : folders) {
    if (entries.count(folder) > 0) continue;
    std::string reason;
    if (!read_folder(folder, &entries[folder].names, &reason)) {
      *error = "cannot search the routine folder '" + folder + "': " + reason;
      return false;
    }
    index_entries(&entries[folder]);
  }
  // The names that calls write to reach the routines in *files so far.
  std::unordered_set<std::string> answered;
  auto answer_calls_of = [&answered](const std::string &path) {
    for (std::string &written : names_reaching_routine(routine_name(path), base_name(path)))
      answered.insert(std::move(written));
  };
  for (size_t k = 1; k < files->size(); ++k) answer_calls_of((*files)[k].path);
  std::set<std::string> looked_up;
  // files grows as routines are found: each is scanned after those before it,
  // and those found by one round of scans are checked together before theirs.
  size_t first_found = files->size(), checked = files->size();
  bool regutil = false;
  for (const packed_file &f : *files) regutil = regutil || loads_regutil(f.text);
  for (size_t i = 0; i < files->size(); ++i) {
    if (i == checked) {
      if (!check_found(*files, *found, first_found, checked, interpreter, error)) return false;
      checked = files->size();
    }
    std::string caller = (*files)[i].path;
    regutil = regutil || loads_regutil((*files)[i].text);
    std::vector<routine_call> calls = external_calls((*files)[i].text, interpreter.kind);
    for (const routine_call &call : calls) {
      if (answered.count(call.written) != 0 || !is_routine_symbol(call.name) ||
          (regutil && is_regutil_function(call.name)) || !looked_up.insert(call.written).second)
        continue;
      std::string called_at = "'" + caller + "' line " + std::to_string(call.line);
      std::vector<std::string> paths;
      std::vector<std::pair<std::string, std::string>> passed;
      for (const std::string &folder : folders) {
        answering_in(folder, entries[folder], call.written, &paths, &passed);
        if (!paths.empty()) break;
      }
      for (const auto &p : passed)
        passed_over->push_back({call.name, p.first, caller, call.line, p.second});
      if (paths.empty()) continue;
      if (paths.size() > 1) {
        *error = "cannot bundle a routine for the call of " + call.name + " at " + called_at +
                 ": " + quoted_list(paths) + " would each answer it";
        return false;
      }
      const std::string &path = paths[0];
      packed_file file{path, ""};
      std::string reason;
      if (!read_file(path, max_program_bytes, &file.text, &reason)) {
        *error = "cannot read the routine '" + path + "' (for the call of " + call.name + " at " +
                 called_at + "): " + reason;
        return false;
      }
      reason = nul_byte_refusal(file.text);
      if (!reason.empty()) {
        *error = "cannot bundle the routine '" + path + "' (for the call of " + call.name + " at " +
                 called_at + "): " + reason;
        return false;
      }
      found->push_back({call.name, path, caller, call.line, ""});
      answer_calls_of(path);
      files->push_back(std::move(file));
    }
  }
  return check_found(*files, *found, first_found, checked, interpreter, error);
}
