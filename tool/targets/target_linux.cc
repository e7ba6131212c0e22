// The Linux targets' system: a sysroot unpacked from Debian's packages of the
// target, fetched by apt with a package state of its own, and the toolchain
// lines that cross-compile against it.
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "targets/interpreter_build.h"
#include "targets/offline.h"
#include "targets/target_setup.h"

// What the sysroot holds: the C library, the C++ runtime that the compiler's
// libraries need at run time, and the three libraries of the launcher with
// their headers and archives, and LZ4, which the launcher's code for tokenized
// images includes; ncurses' headers and terminfo archive, for the regutil
// package of the standalone interpreter. Their dependencies are few and
// listed here.
static const char *const sysroot_packages[] = {
    "libc6",      "libc6-dev",  "libcrypt1",  "libcrypt-dev",   "linux-libc-dev", "libgcc-s1",
    "libstdc++6", "libtinfo6",  "libregina3", "libregina3-dev", "libsodium23",    "libsodium-dev",
    "zlib1g",     "zlib1g-dev", "liblz4-1",   "liblz4-dev",     "libncurses-dev",
};

static bool make_debian_sysroot(const target_arch &arch, const target_folder &folder,
                                std::string *error);
static std::vector<std::string> debian_sysroot_flags(const target_folder &folder);
static std::string debian_toolchain_lines(const target_arch &arch, const target_folder &folder);
static bool fetch_linux_downloads(const target_arch &arch, const std::string &state,
                                  std::string *error);

// Linux, as Debian's packages of the target have it.
const target_system linux_system = {
    "Linux", "", false, make_debian_sysroot,     debian_sysroot_flags, debian_toolchain_lines,
    {},      {}, false, build_linux_interpreter, fetch_linux_downloads};

static std::string expected_packages() {
  std::string s = "packages:";
  for (const char *p : sysroot_packages) s += std::string(" ") + p;
  return s + "\n";
}

// Links in the packages that point at an absolute path point inside the
// sysroot instead: followed as they are, they would reach the machine's files.
static std::string relink_root;
static int relink_entry(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type != FTW_SL || st == nullptr) return 0;
  char target[PATH_MAX];
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return 0;
  target[n] = '\0';
  // The link's folder, relative to the root, gives the number of "../".
  std::string rel = std::string(path).substr(relink_root.size() + 1);
  std::string up;
  for (char c : rel) {
    if (c == '/') up += "../";
  }
  std::string fixed = (up.empty() ? std::string(".") : up.substr(0, up.size() - 1)) + target;
  if (unlink(path) != 0 || symlink(fixed.c_str(), path) != 0) return -1;
  return 0;
}

// Downloads the sysroot's packages into state/debs, state being a folder
// that apt's unprivileged download user can reach (prepare_download_folder),
// so that apt keeps them sandboxed when run as root. *files receives their
// names; false with the reason.
static bool download_sysroot_packages(const target_arch &arch, const std::string &state,
                                      std::vector<std::string> *files, std::string *error) {
  const std::string debs = state + "/debs";
  set_up_stage stage(arch, fetch_stage("the packages for the sysroot"));
  std::vector<std::string> update = private_apt(state, arch.name);
  update.push_back("update");
  std::vector<std::string> download = private_apt(state, arch.name);
  download.push_back("download");
  download.insert(download.end(), std::begin(sysroot_packages), std::end(sysroot_packages));
  std::string sources;
  if (!current_route().from.empty()) {
    sources = route_sources_list(arch.name, error);
    if (sources.empty()) return false;
  }
  bool ok = (sources.empty() || put_file(state + "/sources.list", sources, error)) &&
            run_apt(update, "", error) && run_apt(download, debs, error) &&
            keep_indexes(private_apt(state, arch.name), arch.name, error) &&
            keep_packages(download, debs, error);
  if (!ok) {
    *error = "cannot download the packages of " + std::string(arch.name) + ": " + *error;
    return false;
  }
  *files = names_in(debs, ".deb");
  if (files->size() < sizeof sysroot_packages / sizeof sysroot_packages[0]) {
    *error = "apt-get downloaded " + std::to_string(files->size()) + " packages of " +
             std::to_string(sizeof sysroot_packages / sizeof sysroot_packages[0]);
    return false;
  }
  for (const std::string &f : *files) stage.fetched(debs + "/" + f);
  return true;
}

static bool make_debian_sysroot(const target_arch &arch, const target_folder &folder,
                                std::string *error) {
  if (read_small_file(folder.sysroot + "/" + packages_stamp).rfind(expected_packages(), 0) == 0)
    return true;
  std::string state = make_temp_dir(download_stem(folder), error);
  if (state.empty()) return false;
  std::string debs = state + "/debs";
  std::vector<std::string> files;
  bool ok = prepare_download_folder(state, error) &&
            download_sysroot_packages(arch, state, &files, error);
  std::string root;
  if (ok) {
    root = make_temp_dir(folder.dir + "/sysroot.new-", error);
    ok = !root.empty();
  }
  std::optional<set_up_stage> unpacking;
  if (ok) {
    unpacking.emplace(arch, "unpacking the sysroot");
    for (const std::string &f : files) {
      if (!run_step({"dpkg-deb", "-x", debs + "/" + f, root}, "dpkg-deb", "", error)) {
        *error = "cannot unpack '" + f + "': " + *error;
        ok = false;
        break;
      }
    }
  }
  if (ok) {
    chmod(root.c_str(), 0755);
    relink_root = root;
    if (nftw(root.c_str(), relink_entry, 16, FTW_PHYS) != 0) {
      *error = "cannot redirect the absolute links in '" + root + "': " + strerror(errno);
      ok = false;
    }
  }
  if (ok) {
    std::string stamp = expected_packages();
    for (const std::string &f : files) stamp += f + "\n";
    ok = put_file(root + "/" + packages_stamp, stamp, error);
  }
  if (ok) {
    ok = install_sysroot(folder, root, error);
    if (ok) root.clear();
  }
  if (!root.empty()) remove_tree(root);
  remove_tree(state);
  return ok;
}

static bool fetch_linux_downloads(const target_arch &arch, const std::string &state,
                                  std::string *error) {
  std::vector<std::string> files;
  return make_dirs(state + "/packages", error) && make_dirs(state + "/sources", error) &&
         prepare_download_folder(state + "/packages", error) &&
         download_sysroot_packages(arch, state + "/packages", &files, error) &&
         fetch_linux_interpreter(arch, state + "/sources", error);
}

static std::vector<std::string> debian_sysroot_flags(const target_folder &folder) {
  return {"--sysroot=" + folder.sysroot};
}

static std::string debian_toolchain_lines(const target_arch &arch, const target_folder &folder) {
  std::string qemu = qemu_of(arch);
  return std::string("set(CMAKE_SYSTEM_NAME Linux)\n") + "set(CMAKE_SYSTEM_PROCESSOR " +
         arch.processor +
         ")\n"
         "set(CMAKE_C_COMPILER " +
         arch.triplet +
         "-gcc)\n"
         "set(CMAKE_CXX_COMPILER " +
         arch.triplet +
         "-g++)\n"
         "set(CMAKE_SYSROOT " +
         cmake_quoted(folder.sysroot) +
         ")\n"
         "set(CMAKE_LIBRARY_ARCHITECTURE " +
         arch.multiarch + ")\n" + toolchain_target_lines(arch, folder) +
         "find_program(BINDLET_QEMU " + qemu +
         ")\n"
         "if(BINDLET_QEMU)\n"
         "  set(CMAKE_CROSSCOMPILING_EMULATOR ${BINDLET_QEMU} -L " +
         cmake_quoted(folder.sysroot) +
         ")\n"
         "endif()\n";
}
