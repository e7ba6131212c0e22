// Setting up other architectures: the cross compiler, the system's sysroot,
// the launcher library compiled for the target from the launcher's sources
// and the toolchain file; and what a build for a set-up target links.
#include "targets/target.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/files.h"
#include "common/text.h"
#include "config.h"
#include "targets/interpreter_build.h"
#include "targets/offline.h"
#include "targets/target_setup.h"

// How the launcher library is compiled for a target; the host's is built by
// CMake with the same optimisation.
static const char *const launcher_flags[] = {"-std=c++17", "-O2",   "-g",
                                             "-DNDEBUG",   "-Wall", "-Wextra"};

// The launcher library of fully static links: the same objects less the
// shared build's routine hooks, whose getenv, fopen and realpath would stand
// in for the C library's, which they could then not reach.
static const char standalone_launcher_library[] = BINDLET_STANDALONE_LAUNCHER_LIBRARY;
static const char shared_build_hooks[] = "memory_files_dynamic.cc";
static const char launcher_stamp[] = ".bindlet-launcher";

bool target_is_set_up(const target_folder &folder) {
  // The toolchain file is written last.
  return is_file(folder.sysroot + "/" + packages_stamp) && is_file(folder.toolchain) &&
         is_file(folder.libdir + "/" + launcher_stamp) &&
         is_file(folder.libdir + "/" BINDLET_LAUNCHER_LIBRARY);
}

// Installs the cross compiler when it is missing and this is root.
static bool ensure_compiler(const target_arch &arch, std::string *error) {
  std::string compiler = compiler_of(arch);
  if (on_path(compiler)) return true;
  std::string package = compiler_package_of(arch);
  if (geteuid() != 0) {
    *error = "the cross compiler '" + compiler + "' is missing: install the package " + package +
             " (as root: apt-get install " + package + ")";
    return false;
  }
  if (!current_route().from.empty()) {
    *error = "the cross compiler '" + compiler +
             "' is missing, and a set-up from a folder installs no package: install " + package +
             " from this machine's own package sources first";
    return false;
  }
  set_up_stage stage(arch, "installing the cross compiler (" + package + ")");
  setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  // As `make deps` does: the package lists are brought up to date when the
  // ones at hand do not have the package. A package manager already at work
  // is waited for.
  std::vector<std::string> install = {"apt-get", "-qq", "-o",   "DPkg::Lock::Timeout=300",
                                      "install", "-y",  package};
  std::vector<std::string> update = {"apt-get", "-qq", "-o", "DPkg::Lock::Timeout=300", "update"};
  if (!run_apt(install, "", error) &&
      !(run_apt(update, "", error) && run_apt(install, "", error))) {
    *error = "cannot install the cross compiler " + package + ": " + *error;
    return false;
  }
  if (!on_path(compiler)) {
    *error = "the package " + package + " was installed but '" + compiler + "' is not on PATH";
    return false;
  }
  return true;
}

// The launcher's sources in source_dir: each .cc file there that the
// launcher library is built from (BINDLET_LAUNCHER_SOURCES), in name order.
static std::vector<std::string> launcher_sources(const std::string &source_dir) {
  const std::vector<std::string> library = split_words(BINDLET_LAUNCHER_SOURCES);
  std::vector<std::string> sources;
  for (const std::string &n : names_in(source_dir, ".cc")) {
    if (std::find(library.begin(), library.end(), n) != library.end()) sources.push_back(n);
  }
  return sources;
}

// The flags the launcher's sources are compiled with for the target, but the
// ones that name the source and object.
static std::vector<std::string> launcher_command_flags(const target_arch &arch,
                                                       const target_folder &folder) {
  const target_system &system = system_of(arch);
  std::vector<std::string> flags = system.sysroot_flags(folder);
  flags.insert(flags.end(), std::begin(launcher_flags), std::end(launcher_flags));
  flags.insert(flags.end(), system.launcher_defines.begin(), system.launcher_defines.end());
  // The objects go into every executable, whose debugging information names
  // the sysroot's headers as a system's own.
  flags.push_back("-ffile-prefix-map=" + folder.sysroot + "=");
  return flags;
}

// What the launcher library is made from: the compiler, its flags, every
// source and header, and the sysroot's packages, so that a change to any of
// them rebuilds it.
static std::string launcher_digest(const target_arch &arch, const target_folder &folder,
                                   const std::string &source_dir) {
  std::vector<std::string> names = launcher_sources(source_dir);
  for (const std::string &n : names_in(source_dir, ".h")) names.push_back(n);
  crypto_generichash_state h;
  crypto_generichash_init(&h, nullptr, 0, 32);
  std::string head = compiler_of(arch);
  for (const std::string &f : launcher_command_flags(arch, folder)) head += " " + f;
  head += std::string("\narchives: " BINDLET_LAUNCHER_LIBRARY " ") + standalone_launcher_library +
          " less " + shared_build_hooks;
  head += "\n" + read_small_file(folder.sysroot + "/" + packages_stamp);
  std::string size = std::to_string(head.size()) + "\n";
  crypto_generichash_update(&h, reinterpret_cast<const unsigned char *>(size.data()), size.size());
  crypto_generichash_update(&h, reinterpret_cast<const unsigned char *>(head.data()), head.size());
  for (const std::string &n : names) {
    std::string item = n + "\n" + read_small_file(source_dir + "/" + n);
    size = std::to_string(item.size()) + "\n";
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char *>(size.data()),
                              size.size());
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char *>(item.data()),
                              item.size());
  }
  unsigned char out[32];
  crypto_generichash_final(&h, out, sizeof out);
  return hex_digits(out, sizeof out) + "\n";
}

bool target_is_current(const target_arch &arch, const target_folder &folder,
                       const std::string &source_dir) {
  return sodium_init() >= 0 && is_file(folder.libdir + "/" BINDLET_LAUNCHER_LIBRARY) &&
         read_small_file(folder.libdir + "/" + launcher_stamp) ==
             launcher_digest(arch, folder, source_dir);
}

static bool build_launcher(const target_arch &arch, const target_folder &folder,
                           const std::string &source_dir, std::string *error) {
  std::vector<std::string> sources = launcher_sources(source_dir);
  if (sources.empty()) {
    *error = "no launcher sources in '" + source_dir + "'";
    return false;
  }
  if (target_is_current(arch, folder, source_dir)) return true;
  std::string digest = launcher_digest(arch, folder, source_dir);
  std::string stamp = folder.libdir + "/" + launcher_stamp;
  std::string library = folder.libdir + "/" BINDLET_LAUNCHER_LIBRARY;

  if (!make_dirs(folder.libdir, error)) return false;
  std::string work = make_temp_dir(folder.dir + "/.build-", error);
  if (work.empty()) return false;
  set_up_stage stage(arch, "building the launcher library");
  bool ok = true;
  std::vector<std::string> archive = {std::string(arch.triplet) + "-ar", "rcs",
                                      work + "/" BINDLET_LAUNCHER_LIBRARY};
  std::vector<std::string> standalone = {std::string(arch.triplet) + "-ar", "rcs",
                                         work + "/" + standalone_launcher_library};
  for (const std::string &n : sources) {
    std::string object = work + "/" + n.substr(0, n.size() - 3) + ".o";
    std::vector<std::string> cmd = {compiler_of(arch)};
    std::vector<std::string> flags = launcher_command_flags(arch, folder);
    cmd.insert(cmd.end(), flags.begin(), flags.end());
    // The objects go into every executable, which must not carry the paths
    // of this machine.
    cmd.push_back("-ffile-prefix-map=" + source_dir + "=.");
    cmd.insert(cmd.end(), {"-I" + source_dir, "-c", source_dir + "/" + n, "-o", object});
    // In the sources' folder, which the map names ".", as the compilation's.
    if (!run_step(cmd, "the compiler", source_dir, error)) {
      ok = false;
      break;
    }
    archive.push_back(object);
    if (n != shared_build_hooks) standalone.push_back(object);
  }
  ok = ok && run_step(archive, "the archiver", "", error) &&
       run_step(standalone, "the archiver", "", error);
  std::string standalone_library = folder.libdir + "/" + standalone_launcher_library;
  if (ok && (rename(standalone[2].c_str(), standalone_library.c_str()) != 0 ||
             rename(archive[2].c_str(), library.c_str()) != 0)) {
    *error = "cannot write '" + library + "': " + strerror(errno);
    ok = false;
  }
  ok = ok && put_file(stamp, digest, error);
  remove_tree(work);
  return ok;
}

// A CMake toolchain file for the target, beside its sysroot.
static std::string toolchain_text(const target_arch &arch, const target_folder &folder) {
  return std::string("# Generated by `bindlet target add ") + arch.name +
         "`: a CMake toolchain file that cross-compiles\n"
         "# for " +
         arch.name +
         " with the sysroot beside it; find_package(Bindlet) then gives\n"
         "# the launcher built for " +
         arch.name + ".\n" + system_of(arch).toolchain_lines(arch, folder);
}

// Removes what an interrupted set-up left behind: in the folder, and the
// download folders of this folder's set-ups that are this user's.
static void remove_leftovers(const target_folder &folder) {
  std::string stem = download_stem(folder);
  std::string tmp = dir_name(stem), prefix = base_name(stem);
  for (const std::string &n : names_in(tmp, "")) {
    struct stat st;
    std::string path = tmp + "/" + n;
    if (n.rfind(prefix, 0) == 0 && n.size() == prefix.size() + 6 && lstat(path.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      remove_tree(path);
  }
  DIR *d = opendir(folder.dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("sysroot.new-", 0) == 0 || n.rfind(".build-", 0) == 0 || n == "sysroot.old" ||
        n == "interpreter.old")
      stale.push_back(folder.dir + "/" + n);
  }
  closedir(d);
  for (const std::string &p : stale) remove_tree(p);
}

// Takes the lock of the target's folder, which one set-up or removal holds at
// a time, waiting for another's to end: its descriptor, to close when done;
// -1 with the reason in *error.
static int lock_target(const target_folder &folder, std::string *error) {
  std::string lock_path = folder.dir + "/.lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock '" + lock_path + "': " + strerror(errno);
    if (lock >= 0) close(lock);
    return -1;
  }
  return lock;
}

bool add_target(const target_arch &arch, const std::string &prefix, const std::string &source_dir,
                std::string *error) {
  if (sodium_init() < 0) {
    *error = "cannot initialise libsodium";
    return false;
  }
  const std::string &from = current_route().from;
  if (!from.empty() && !is_file(fetched_marker(from, arch.name))) {
    *error = "'" + from + "' holds no download of " + arch.name +
             ": make it with 'bindlet target fetch " + arch.name +
             " -o DIR' on a machine with the network";
    return false;
  }
  if (!ensure_compiler(arch, error)) return false;
  target_folder folder = target_folder_of(prefix, arch);
  if (!make_dirs(folder.dir, error)) return false;
  // One set-up of a target at a time.
  int lock = lock_target(folder, error);
  if (lock < 0) return false;
  remove_leftovers(folder);
  const target_system &system = system_of(arch);
  bool ok =
      system.make_sysroot(arch, folder, error) && build_launcher(arch, folder, source_dir, error) &&
      (system.build_interpreter == nullptr || system.build_interpreter(arch, folder, error)) &&
      put_file(folder.toolchain, toolchain_text(arch, folder), error);
  close(lock);
  // A system whose interpreter is built into its sysroot (Windows) has none
  // that runs here: the syntax check of its builds runs the host's
  // standalone interpreter, which comes with it, under the same prefix.
  const target_arch *host = host_target_arch();
  if (ok && system.build_interpreter == nullptr && host != nullptr &&
      standalone_tokenizer(*host, target_folder_of(prefix, *host)).empty()) {
    note(arch, std::string("setting up ") + host->name +
                   " too: its standalone interpreter checks the syntax of the programs");
    ok = add_target(*host, prefix, source_dir, error);
  }
  return ok;
}

bool fetch_target(const target_arch &arch, const std::string &dir, std::string *error) {
  if (sodium_init() < 0) {
    *error = "cannot initialise libsodium";
    return false;
  }
  if (!make_dirs(dir, error)) return false;
  // A fetch made again starts from nothing: the marker goes first.
  unlink(fetched_marker(dir, arch.name).c_str());
  std::string state = make_temp_dir(temp_root() + "/bindlet-fetch-", error);
  if (state.empty()) return false;
  // apt's download user reaches the folders inside.
  chmod(state.c_str(), 0755);
  bool ok = system_of(arch).fetch_downloads(arch, state, error) &&
            put_file(fetched_marker(dir, arch.name), std::string(arch.name) + "\n", error);
  remove_tree(state);
  // What add_target sets up with it: the host's standalone interpreter.
  const target_arch *host = host_target_arch();
  if (ok && system_of(arch).build_interpreter == nullptr && host != nullptr) {
    note(arch, std::string("fetching ") + host->name +
                   " too: its standalone interpreter checks the syntax of the programs");
    ok = fetch_target(*host, dir, error);
  }
  return ok;
}

std::string standalone_tokenizer(const target_arch &arch, const target_folder &folder) {
  if (system_of(arch).build_interpreter == nullptr) return "";
  interpreter_folder interpreter = interpreter_folder_of(folder);
  return interpreter_is_built(interpreter) ? interpreter.tokenizer : "";
}

std::vector<const target_arch *> list_targets(const std::string &prefix) {
  std::vector<const target_arch *> found;
  for (size_t i = 0; i < target_arch_count; ++i) {
    const target_arch &a = target_arch_table[i];
    if (target_is_set_up(target_folder_of(prefix, a))) found.push_back(&a);
  }
  return found;
}

// Why the removal stopped, for remove_target.
static std::string removal_failure;

static int remove_entry_or_say(const char *path, const struct stat *, int, struct FTW *) {
  if (remove(path) == 0 || errno == ENOENT) return 0;
  removal_failure = std::string("cannot remove '") + path + "': " + strerror(errno);
  return -1;
}

// A folder of the tree that its owner may not write or enter is made so, for
// the removal of what it holds.
static int open_entry(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

bool remove_target(const target_arch &arch, const std::string &prefix, std::string *error) {
  target_folder folder = target_folder_of(prefix, arch);
  struct stat st;
  if (lstat(folder.dir.c_str(), &st) != 0) {
    *error = "cannot read '" + folder.dir + "': " + strerror(errno);
    return false;
  }
  // A link is removed, not what it leads to.
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(folder.dir.c_str()) == 0) return true;
    *error = "cannot remove '" + folder.dir + "': " + strerror(errno);
    return false;
  }
  // Not while the target is being set up; once moved aside, the target is
  // gone at once, even when the removal of its files stops half-way.
  int lock = lock_target(folder, error);
  if (lock < 0) return false;
  std::string aside = prefix + "/." + arch.name + ".removed-" + std::to_string(getpid());
  bool moved = rename(folder.dir.c_str(), aside.c_str()) == 0;
  if (!moved) *error = "cannot remove '" + folder.dir + "': " + strerror(errno);
  close(lock);
  if (!moved) return false;
  nftw(aside.c_str(), open_entry, 16, FTW_PHYS);
  removal_failure.clear();
  if (nftw(aside.c_str(), remove_entry_or_say, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    *error = removal_failure.empty() ? "cannot remove '" + aside + "'" : removal_failure;
    return false;
  }
  return true;
}
