// Where the launcher is (launcher_files.h): the build tree's, else the
// folders relative to the running command, as installed.
#include "common/launcher_files.h"

#include <unistd.h>

#include "common/files.h"
#include "config.h"

// The folder that holds the running bindlet command, or "" when unknown.
static std::string command_dir() {
  std::string path(4096, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return dir_name(path);
    }
    path.resize(path.size() * 2);
  }
}

// dir joined with the relative path rel, its ".." taken away against dir's
// own components. dir is a real path, with no link in it, so that this names
// the same folder as the plain join.
static std::string joined_path(const std::string &dir, const std::string &rel) {
  std::string path = dir;
  size_t i = 0;
  while (i < rel.size()) {
    size_t end = rel.find('/', i);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(i, end - i);
    if (part == "..") {
      size_t slash = path.find_last_of('/');
      path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    } else if (!part.empty() && part != ".") {
      path += (path.empty() || path.back() != '/' ? "/" : "") + part;
    }
    i = end + 1;
  }
  return path;
}

bool find_launcher(const launcher_files *build_tree, launcher_files *files, std::string *error) {
  launcher_files place;
  if (build_tree != nullptr) {
    place = *build_tree;
  } else {
    std::string here = command_dir();
    place = {joined_path(here, BINDLET_INSTALL_LIBDIR),
             joined_path(here, BINDLET_INSTALL_INCLUDEDIR),
             joined_path(here, BINDLET_INSTALL_SOURCEDIR)};
  }
  if (is_file(place.libdir + "/" BINDLET_LAUNCHER_LIBRARY) &&
      is_file(place.includedir + "/record.h")) {
    *files = place;
    return true;
  }
  *error = "cannot find the launcher: looked for " BINDLET_LAUNCHER_LIBRARY " in '" + place.libdir +
           "' and for record.h in '" + place.includedir + "'";
  return false;
}
