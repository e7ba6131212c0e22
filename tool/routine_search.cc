// The routine search: folders read once each, file names matched in any case.
// A 32-bit build reads folders with 64-bit inode numbers, which readdir and
// stat otherwise refuse (EOVERFLOW) on file systems that hand them out.
#define _FILE_OFFSET_BITS 64
#include "routine_search.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "files.h"
#include "program_scan.h"
#include "record_writer.h"
#include "syntax_check.h"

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
  static const char *const suffixes[] = {"", ".rexx", ".rex", ".cmd", ".rx"};
  for (const char *suffix : suffixes) {
    size_t n = written.size(), s = strlen(suffix);
    if (file.size() != n + s || strncasecmp(file.data(), written.data(), n) != 0 ||
        strcasecmp(file.c_str() + n, suffix) != 0)
      continue;
    std::string name = routine_name(file);
    if (strcasecmp(name.c_str(), written.c_str()) == 0 && call_reaches_routine(written, name, file))
      return true;
  }
  return false;
}

static bool is_regular_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static void answering_in(const std::string &folder, const std::vector<std::string> &entries,
                         const std::string &written, std::vector<std::string> *paths) {
  paths->clear();
  for (const std::string &entry : entries) {
    std::string path = joined(folder, entry);
    if (answers(entry, written) && is_regular_file(path)) paths->push_back(path);
  }
}

bool files_answering(const std::string &folder, const std::string &written,
                     std::vector<std::string> *paths, std::string *error) {
  std::vector<std::string> entries;
  if (!read_folder(folder, &entries, error)) return false;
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

bool find_routines(const std::vector<std::string> &folders, std::vector<packed_file> *files,
                   std::vector<found_routine> *found, std::string *error) {
  std::map<std::string, std::vector<std::string>> entries;
  for (const std::string &folder : folders) {
    if (entries.count(folder) > 0) continue;
    std::string reason;
    if (!read_folder(folder, &entries[folder], &reason)) {
      *error = "cannot search the routine folder '" + folder + "': " + reason;
      return false;
    }
  }
  std::set<std::string> looked_up;
  // files grows as routines are found: each is scanned after those before it.
  for (size_t i = 0; i < files->size(); ++i) {
    std::string caller = (*files)[i].path;
    std::vector<routine_call> calls = external_calls((*files)[i].text);
    for (const routine_call &call : calls) {
      bool answered = false;
      for (size_t k = 1; k < files->size(); ++k) {
        const std::string &path = (*files)[k].path;
        answered =
            answered || call_reaches_routine(call.written, routine_name(path), base_name(path));
      }
      if (answered || !is_routine_symbol(call.name) || !looked_up.insert(call.written).second)
        continue;
      std::string called_at = "'" + caller + "' line " + std::to_string(call.line);
      std::vector<std::string> paths;
      for (const std::string &folder : folders) {
        answering_in(folder, entries[folder], call.written, &paths);
        if (!paths.empty()) break;
      }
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
      switch (check_syntax(file.text, path, &reason)) {
        case syntax_ok:
          break;
        case syntax_error:
          // The interpreter has printed its message, as for a routine given by hand.
          *error = "syntax error in '" + path + "' (found for the call of " + call.name + " at " +
                   called_at + ")";
          return false;
        case syntax_unchecked:
          // A file found is checked even with --no-check: the check is what
          // tells a REXX file from any other.
          reason.resize(std::min(reason.size(), reason.find("; --no-check")));
          *error = "cannot check the routine '" + path + "' (for the call of " + call.name +
                   " at " + called_at + "): " + reason;
          return false;
      }
      found->push_back({call.name, path, caller, call.line});
      files->push_back(std::move(file));
    }
  }
  return true;
}
