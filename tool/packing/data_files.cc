// The data files of bindlet build --data: what each PATH names, where it
// sits against the program's folder, and the bytes of each file.
#include "packing/data_files.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "common/files.h"

namespace {

// path with every symbolic link of its folders resolved, and its own last
// component kept as it is (a link given as data is named by its own name);
// "" with errno when a folder is missing.
std::string canonical_path(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string folder = dir_name(path), name = base_name(path);
  char *full = realpath(folder.c_str(), nullptr);
  if (full == nullptr) return "";
  std::string out = full;
  free(full);
  if (name == "." || name == ".." || name == "/") {
    char *whole = realpath(path.c_str(), nullptr);
    if (whole == nullptr) return "";
    out = whole;
    free(whole);
    return out;
  }
  return (out == "/" ? "" : out) + "/" + name;
}

bool same_file(const struct stat &a, const std::string &path) {
  struct stat b;
  return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct collector {
  const std::vector<excluded_file> *excluded;
  std::vector<data_source> *data;
  std::map<std::string, std::string> given_by;  // name -> the path that gave it
  data_refusal *refused;

  bool refuse(const std::string &file, const std::string &reason) {
    *refused = {"cannot pack the data", file, reason};
    return false;
  }

  // Adds the regular file at path (st its stat) under name; in_folder when
  // a folder given holds it.
  bool add_file(const std::string &path, const std::string &name, const struct stat &st,
                bool in_folder) {
    for (const excluded_file &e : *excluded) {
      if (!same_file(st, e.path)) continue;
      if (in_folder && e.left_out) return true;
      return refuse(path, "it is " + e.what);
    }
    auto at = given_by.find(name);
    if (at != given_by.end()) {
      return refuse(path, "it gives the name '" + name + "', which '" + at->second + "' gives too");
    }
    if (static_cast<uint64_t>(st.st_size) > max_data_bytes) {
      return refuse(path, "it is larger than " + std::to_string(max_data_bytes) +
                              " bytes, the most a data file holds");
    }
    data_source d;
    d.name = name;
    d.modified = static_cast<int64_t>(st.st_mtime);
    std::string error;
    if (!read_file(path, max_data_bytes, &d.bytes, &error)) return refuse(path, error);
    given_by[name] = path;
    data->push_back(std::move(d));
    return true;
  }

  // Adds what path names (a file, or a folder's files) under name; in_folder
  // when a folder given holds it.
  bool add(const std::string &path, const std::string &name, bool in_folder = false) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return refuse(path, strerror(errno));
    if (S_ISREG(st.st_mode)) return add_file(path, name, st, in_folder);
    if (!S_ISDIR(st.st_mode)) return refuse(path, "it is neither a file nor a folder");
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return refuse(path, strerror(errno));
    std::vector<std::string> entries;
    while (struct dirent *e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());
    for (const std::string &e : entries) {
      std::string inner = path + "/" + e;
      struct stat est;
      if (stat(inner.c_str(), &est) != 0) return refuse(inner, strerror(errno));
      // Sockets, pipes and devices hold no file to pack.
      if (!S_ISREG(est.st_mode) && !S_ISDIR(est.st_mode)) continue;
      if (!add(inner, name + "/" + e, true)) return false;
    }
    return true;
  }
};

}  // namespace

bool collect_data_files(const std::string &program, const std::vector<std::string> &paths,
                        const std::vector<excluded_file> &excluded, std::vector<data_source> *data,
                        data_refusal *refused) {
  std::string folder = canonical_path(dir_name(program) + "/.");
  if (folder.empty()) {
    *refused = {"cannot read the program", program, strerror(errno)};
    return false;
  }
  collector c{&excluded, data, {}, refused};
  for (const std::string &path : paths) {
    if (path.empty()) return c.refuse(path, "the path is empty");
    std::string full = canonical_path(path);
    if (full.empty()) return c.refuse(path, strerror(errno));
    std::string prefix = folder == "/" ? "/" : folder + "/";
    if (full == folder || full + "/" == prefix) {
      return c.refuse(path,
                      "it is the program's own folder, which holds the program: give the "
                      "files or folders in it that are data");
    }
    if (full.compare(0, prefix.size(), prefix) != 0 || full.size() == prefix.size()) {
      return c.refuse(path, "it is not inside the program's folder '" + folder +
                                "', which data names are relative to");
    }
    if (!c.add(path, full.substr(prefix.size()))) return false;
  }
  std::sort(data->begin(), data->end(),
            [](const data_source &a, const data_source &b) { return a.name < b.name; });
  return true;
}
