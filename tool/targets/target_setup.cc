// What the set-ups of the targets' systems share: the stamp of a sysroot,
// progress notes, the download folder, the sysroot put in place whole and
// folder names quoted for CMake.
#include "targets/target_setup.h"

#include <errno.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "common/text.h"
#include "targets/offline.h"

// This file goes into the new sysroot as the last step before the rename into place, so a sysroot
// that has it was fully unpacked. make_debian_sysroot skips its work when the text begins with the
// current package list.
const char packages_stamp[] = ".bindlet-packages";

void note(const target_arch &arch, const std::string &what) {
  fprintf(stderr, "bindlet: %s: %s\n", arch.name, what.c_str());
}

std::string fetch_stage(const std::string &what) {
  const std::string &from = current_route().from;
  return from.empty() ? "downloading " + what + " from Debian"
                      : "taking " + what + " from '" + from + "'";
}

// Seconds on a clock that only goes forward.
static double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Unless verbose, the line is left open here and the destructor ends it. Verbose output may come
// in between, so there the line is closed and the destructor repeats the head.
set_up_stage::set_up_stage(const target_arch &arch, const std::string &what)
    : head_(std::string("bindlet: ") + arch.name + ": " + what), start_(now()) {
  fprintf(stderr, "%s%s", head_.c_str(), current_route().verbose ? "\n" : "");
  fflush(stderr);
}

// Two files of 3,500,000 bytes together, after 4.2 seconds, end the line with ": 2 files, 3.5 MB,
// 4.2 s"; without files only the time is given.
set_up_stage::~set_up_stage() {
  char took[64];
  std::string tail;
  if (files_ > 0) {
    snprintf(took, sizeof took, "%zu %s, %.1f MB, ", files_, files_ == 1 ? "file" : "files",
             static_cast<double>(bytes_) / 1e6);
    tail = took;
  }
  snprintf(took, sizeof took, "%.1f s", now() - start_);
  tail += took;
  fprintf(stderr, "%s: %s\n", current_route().verbose ? head_.c_str() : "", tail.c_str());
}

void set_up_stage::fetched(const std::string &path) {
  struct stat st;
  // A file that cannot be examined is left out of both totals, which only the progress note uses.
  if (stat(path.c_str(), &st) != 0) return;
  ++files_;
  bytes_ += static_cast<unsigned long long>(st.st_size);
}

// The name, less 6 random characters, of the folder in $TMPDIR where a
// set-up of the folder downloads its packages: "bindlet-download-" and 16
// characters that stand for the folder.
std::string download_stem(const target_folder &folder) {
  unsigned char hash[8];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(folder.dir.data()),
                     folder.dir.size(), nullptr, 0);
  return temp_root() + "/bindlet-download-" + hex_digits(hash, sizeof hash) + "-";
}

bool replace_folder(const std::string &staged, const std::string &dest, const std::string &old,
                    std::string *error) {
  // Leftovers of an interrupted run would make the rename of dest to old fail, since rename does
  // not replace a folder that has contents.
  remove_tree(old);
  bool ok = true;
  // For the same reason dest is moved aside before staged takes its name. A first set-up has no
  // dest and goes straight to the second rename.
  if (is_dir(dest) && rename(dest.c_str(), old.c_str()) != 0) {
    *error = "cannot replace '" + dest + "': " + strerror(errno);
    ok = false;
  } else if (rename(staged.c_str(), dest.c_str()) != 0) {
    *error = "cannot make '" + dest + "': " + strerror(errno);
    ok = false;
  }
  remove_tree(old);
  return ok;
}

bool install_sysroot(const target_folder &folder, const std::string &root, std::string *error) {
  return replace_folder(root, folder.sysroot, folder.dir + "/sysroot.old", error);
}

// Escaping the dollar sign keeps CMake from expanding a variable reference inside a folder name:
// a$b becomes "a\$b".
std::string cmake_quoted(const std::string &text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$') q += '\\';
    if (c == '\n') {
      q += "\\n";
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// CMake looks for programs on this machine, because they run here, but for libraries and headers
// only under the target's root, so that the host's are not linked by mistake.
std::string toolchain_target_lines(const target_arch &arch, const target_folder &folder) {
  return std::string("set(BINDLET_TARGET_ARCH ") + arch.name + ")\n" + "set(BINDLET_TARGET_DIR " +
         cmake_quoted(folder.dir) + ")\n" +
         "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n";
}
