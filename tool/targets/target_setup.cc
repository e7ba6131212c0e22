// What the set-ups of the targets' systems share: the stamp of a sysroot,
// progress notes, the download folder, the sysroot put in place whole and
// folder names quoted for CMake.
#include "targets/target_setup.h"

#include <errno.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include "common/text.h"

const char packages_stamp[] = ".bindlet-packages";

void note(const target_arch &arch, const std::string &what) {
  fprintf(stderr, "bindlet: %s: %s\n", arch.name, what.c_str());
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

bool install_sysroot(const target_folder &folder, const std::string &root, std::string *error) {
  // The old sysroot, if any, goes aside first: a folder cannot replace a
  // folder that is not empty.
  std::string old = folder.dir + "/sysroot.old";
  remove_tree(old);
  bool ok = true;
  if (is_dir(folder.sysroot) && rename(folder.sysroot.c_str(), old.c_str()) != 0) {
    *error = "cannot replace '" + folder.sysroot + "': " + strerror(errno);
    ok = false;
  } else if (rename(root.c_str(), folder.sysroot.c_str()) != 0) {
    *error = "cannot make '" + folder.sysroot + "': " + strerror(errno);
    ok = false;
  }
  remove_tree(old);
  return ok;
}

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

std::string toolchain_target_lines(const target_arch &arch, const target_folder &folder) {
  return std::string("set(BINDLET_TARGET_ARCH ") + arch.name + ")\n" + "set(BINDLET_TARGET_DIR " +
         cmake_quoted(folder.dir) + ")\n" +
         "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n";
}
