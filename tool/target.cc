// Setting up other architectures: a sysroot unpacked from Debian's packages of
// the target, fetched by apt with a package state of its own, and the launcher
// library compiled for the target from the launcher's sources.
#include "target.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <pwd.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "config.h"
#include "files.h"
#include "interpreter_build.h"
#include "target_setup.h"
#include "text.h"

// Debian's architectures that have the REXX interpreter, and their names in
// the cross toolchains, in qemu-user and in CMake; and Windows on x86-64,
// whose sysroot is built from sources (target_windows.cc).
static const target_arch arch_table[] = {
    {"amd64", "x86_64-linux-gnu", "x86_64-linux-gnu", "x86_64", "x86_64"},
    {"arm64", "aarch64-linux-gnu", "aarch64-linux-gnu", "aarch64", "aarch64"},
    {"armel", "arm-linux-gnueabi", "arm-linux-gnueabi", "arm", "arm"},
    {"armhf", "arm-linux-gnueabihf", "arm-linux-gnueabihf", "arm", "arm"},
    // The cross compiler is named for the i686, the libraries' folder for the i386.
    {"i386", "i686-linux-gnu", "i386-linux-gnu", "i386", "i686"},
    {"mips64el", "mips64el-linux-gnuabi64", "mips64el-linux-gnuabi64", "mips64el", "mips64"},
    {"mipsel", "mipsel-linux-gnu", "mipsel-linux-gnu", "mipsel", "mips"},
    {"ppc64el", "powerpc64le-linux-gnu", "powerpc64le-linux-gnu", "ppc64le", "ppc64le"},
    {"s390x", "s390x-linux-gnu", "s390x-linux-gnu", "s390x", "s390x"},
    // The compiler with POSIX threads: the other one has no std::thread.
    {"windows-x64", "x86_64-w64-mingw32", "x86_64-w64-mingw32", "", "AMD64", &windows_system,
     "-posix", "g++-mingw-w64-x86-64-posix"},
};

// What the sysroot holds: the C library, the C++ runtime that the compiler's
// libraries need at run time, and the three libraries of the launcher with
// their headers and archives, and LZ4, which the launcher's code for tokenized
// images includes; ncurses' headers and terminfo archive, for the regutil
// package of the standalone interpreter. Their dependencies are few and
// listed here.
static const char *const sysroot_packages[] = {
    "libc6",       "libc6-dev",      "libcrypt1",   "libcrypt-dev", "linux-libc-dev",
    "libgcc-s1",   "libstdc++6",     "libtinfo6",   "libregina3",   "libregina3-dev",
    "libsodium23", "libsodium-dev",  "zlib1g",      "zlib1g-dev",   "liblz4-1",
    "liblz4-dev",  "libncurses-dev",
};

// How the launcher library is compiled for a target; the host's is built by
// CMake with the same optimisation.
static const char *const launcher_flags[] = {"-std=c++17", "-O2", "-g", "-DNDEBUG", "-Wall",
                                             "-Wextra"};

const char packages_stamp[] = ".bindlet-packages";
// The launcher library of fully static links: the same objects less the
// shared build's routine hooks, whose getenv, fopen and realpath would stand
// in for the C library's, which they could then not reach.
static const char standalone_launcher_library[] = "libbindlet_launcher_standalone.a";
static const char shared_build_hooks[] = "memory_files_dynamic.cc";
static const char launcher_stamp[] = ".bindlet-launcher";

static bool make_debian_sysroot(const target_arch &arch, const target_folder &folder,
                                std::string *error);
static std::vector<std::string> debian_sysroot_flags(const target_folder &folder);
static std::string debian_toolchain_lines(const target_arch &arch, const target_folder &folder);

// Linux, as Debian's packages of the target have it.
static const target_system linux_system = {
    "Linux", "", false, make_debian_sysroot, debian_sysroot_flags, debian_toolchain_lines, {}, {},
    false, build_linux_interpreter};

const target_system &system_of(const target_arch &arch) {
  return arch.system != nullptr ? *arch.system : linux_system;
}

const target_arch *find_target_arch(const std::string &name) {
  for (const target_arch &a : arch_table) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

const target_arch *host_target_arch() {
#if defined(__x86_64__)
  return find_target_arch("amd64");
#elif defined(__aarch64__)
  return find_target_arch("arm64");
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
  return find_target_arch("armhf");
#elif defined(__arm__)
  return find_target_arch("armel");
#elif defined(__i386__)
  return find_target_arch("i386");
#elif defined(__mips__) && defined(__mips64) && defined(__MIPSEL__)
  return find_target_arch("mips64el");
#elif defined(__mips__) && defined(__MIPSEL__)
  return find_target_arch("mipsel");
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return find_target_arch("ppc64el");
#elif defined(__s390x__)
  return find_target_arch("s390x");
#else
  return nullptr;
#endif
}

std::string target_arch_names() {
  std::string names;
  for (const target_arch &a : arch_table) {
    if (!names.empty()) names += ", ";
    names += a.name;
  }
  return names;
}

std::string default_target_prefix(std::string *error) {
  const char *data = getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is to be ignored.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/bindlet/targets";
  const char *home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/bindlet/targets";
  *error =
      "neither XDG_DATA_HOME nor HOME is an absolute path: choose a folder with --prefix DIR "
      "or BINDLET_TARGET_PREFIX";
  return "";
}

target_folder target_folder_of(const std::string &prefix, const target_arch &arch) {
  target_folder f;
  f.dir = prefix + "/" + arch.name;
  f.sysroot = f.dir + "/sysroot";
  f.libdir = f.dir + "/lib";
  f.toolchain = f.dir + "/toolchain.cmake";
  return f;
}

bool is_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool target_is_set_up(const target_folder &folder) {
  // The toolchain file is written last.
  return is_file(folder.sysroot + "/" + packages_stamp) && is_file(folder.toolchain) &&
         is_file(folder.libdir + "/" + launcher_stamp) &&
         is_file(folder.libdir + "/" BINDLET_LAUNCHER_LIBRARY);
}

std::string compiler_of(const target_arch &arch) {
  return std::string(arch.triplet) + "-g++" + arch.compiler_suffix;
}

std::string qemu_of(const target_arch &arch) {
  return std::string("qemu-") + arch.qemu + "-static";
}

// Appends the archives names of the folder lib to archives; false with the
// reason when one of them is missing.
static bool add_archives(const std::string &lib, const std::vector<const char *> &names,
                         std::vector<std::string> *archives, std::string *error) {
  for (const char *name : names) {
    if (!is_file(lib + name)) {
      *error = "cannot find the archive " + std::string(name) + " for a static build in '" + lib +
               "'";
      return false;
    }
    archives->push_back(lib + name);
  }
  return true;
}

bool use_target(const target_arch &arch, const target_folder &folder, bool with_archives,
                launcher_files *files, build_settings *settings, std::string *error) {
  if (!target_is_set_up(folder)) {
    *error = std::string("the target ") + arch.name + " is not set up in '" + folder.dir +
             "': run 'bindlet target add " + arch.name + "'";
    return false;
  }
  const target_system &system = system_of(arch);
  files->libdir = folder.libdir;
  settings->compiler = {compiler_of(arch)};
  settings->target_flags = system.sysroot_flags(folder);
  settings->system_libraries = system.system_libraries;
  settings->system_routine_hooks = system.links_routine_hooks;
  if (with_archives && system.build_interpreter != nullptr) {
    // The standalone interpreter, built by the set-up, and the C library
    // itself: the executable needs nothing of the machine it runs on.
    interpreter_folder interpreter = interpreter_folder_of(folder);
    if (!interpreter_is_built(interpreter)) {
      *error = std::string("the standalone interpreter of ") + arch.name + " is not built in '" +
               folder.dir + "': run 'bindlet target add " + arch.name + "'";
      return false;
    }
    // Its launcher calls hooks that only the interpreter of the same
    // patches calls.
    if (!interpreter_is_current(arch, folder)) {
      *error = std::string("the standalone interpreter of ") + arch.name +
               " was built by another version of bindlet: run 'bindlet target add " + arch.name +
               "' to rebuild it";
      return false;
    }
    if (!is_file(folder.libdir + "/" + standalone_launcher_library)) {
      *error = std::string("the launcher of the target ") + arch.name +
               " was built by another version of bindlet: run 'bindlet target add " + arch.name +
               "' to rebuild it";
      return false;
    }
    std::vector<std::string> *archives = &settings->static_archives;
    archives->clear();
    // The package table with regutil in it comes first, and wins over the
    // interpreter's own, which has no package.
    if (settings->function_packages)
      archives->insert(archives->end(), {"-Wl,-u,__regina_static_dlopen", interpreter.regutil});
    archives->push_back(interpreter.regina);
    std::string lib = folder.sysroot + "/usr/lib/" + arch.multiarch + "/";
    std::vector<const char *> names = {"libsodium.a", "libz.a"};
    // The launcher's code for a tokenized image and for data needs LZ4's decoder.
    if (settings->precompiled || settings->data) names.push_back("liblz4.a");
    if (!add_archives(lib, names, archives, error)) return false;
    settings->system_libraries = {"-static", "-Wl,-u,bindlet_any_number_of_arguments", "-lcrypt"};
    settings->launcher_library = standalone_launcher_library;
    if (settings->function_packages) settings->system_libraries.push_back("-ltinfo");
  } else if (with_archives || system.static_only) {
    std::vector<std::string> *archives = &settings->static_archives;
    archives->clear();
    std::string lib = folder.sysroot + "/usr/lib/" + arch.multiarch + "/";
    std::vector<const char *> names = {"libregina.a", "libsodium.a", "libz.a"};
    // The launcher's code for a tokenized image and for data needs LZ4's decoder.
    if (settings->precompiled || settings->data) names.push_back("liblz4.a");
    if (!add_archives(lib, names, archives, error)) return false;
  }
  return true;
}

bool make_dirs(const std::string &path, std::string *error) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make the folder '" + part + "': " + strerror(errno);
      return false;
    }
  }
  if (!is_dir(path)) {
    *error = "'" + path + "' is not a folder";
    return false;
  }
  return true;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

void remove_tree(const std::string &path) {
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string make_temp_dir(const std::string &stem, std::string *error) {
  std::string dir = stem + "XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    *error = "cannot make a temporary folder '" + dir + "': " + strerror(errno);
    return "";
  }
  return dir;
}

std::vector<std::string> names_in(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n[0] == '.') continue;
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_small_file(const std::string &path) {
  std::string data, error;
  if (!read_file(path, 1 << 20, &data, &error)) return "";
  return data;
}

bool put_file(const std::string &path, const std::string &data, std::string *error) {
  if (is_file(path) && read_small_file(path) == data) return true;
  pending_output out;
  if (!begin_output(path, &out, error)) {
    *error = "cannot write '" + path + "': " + *error;
    return false;
  }
  if (!write_output(&out, data, error)) {
    abandon_output(&out);
    *error = "cannot write '" + path + "': " + *error;
    return false;
  }
  if (!commit_output(&out, 0644, error)) {
    *error = "cannot write '" + path + "': " + *error;
    return false;
  }
  return true;
}

bool run_step(const std::vector<std::string> &words, const std::string &what,
              const std::string &cwd, std::string *error, const std::string &output) {
  int status = run_command(words, what, cwd, error, output);
  if (status > 0) *error = what + " '" + words[0] + "' failed with exit status " +
                           std::to_string(status);
  return status == 0;
}

bool on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0 && is_file(dir + "/" + name)) return true;
    start = end + 1;
  }
  return false;
}

void note(const target_arch &arch, const std::string &what) {
  fprintf(stderr, "bindlet: %s: %s\n", arch.name, what.c_str());
}

// Installs the cross compiler when it is missing and this is root.
static bool ensure_compiler(const target_arch &arch, std::string *error) {
  std::string compiler = compiler_of(arch);
  if (on_path(compiler)) return true;
  std::string package = arch.compiler_package != nullptr ? arch.compiler_package
                                                         : "g++-" + std::string(arch.triplet);
  if (geteuid() != 0) {
    *error = "the cross compiler '" + compiler + "' is missing: install the package " + package +
             " (as root: apt-get install " + package + ")";
    return false;
  }
  note(arch, "installing the cross compiler (" + package + ")");
  setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  // As `make deps` does: the package lists are brought up to date when the
  // ones at hand do not have the package. A package manager already at work
  // is waited for.
  std::vector<std::string> install = {"apt-get", "-qq", "-o", "DPkg::Lock::Timeout=300",
                                      "install", "-y", package};
  std::vector<std::string> update = {"apt-get", "-qq", "-o", "DPkg::Lock::Timeout=300", "update"};
  if (!run_step(install, "the package manager", "", error) &&
      !(run_step(update, "the package manager", "", error) &&
        run_step(install, "the package manager", "", error))) {
    *error = "cannot install the cross compiler " + package + ": " + *error;
    return false;
  }
  if (!on_path(compiler)) {
    *error = "the package " + package + " was installed but '" + compiler + "' is not on PATH";
    return false;
  }
  return true;
}

// apt's options for a package state of its own in state, for one
// architecture. It still reads the machine's sources and keyring: the
// packages come from the machine's own mirror and release, and each is checked
// against the signed release files before it is used.
std::vector<std::string> private_apt(const std::string &state, const std::string &arch) {
  return {"apt-get",
          "-qq",
          "-o", "Dir::State::Lists=" + state + "/lists",
          "-o", "Dir::Cache=" + state + "/cache",
          "-o", "Dir::State::Status=/dev/null",
          "-o", "APT::Architecture=" + arch,
          "-o", "APT::Architectures::=" + arch,
          "-o", "APT::Get::AllowUnauthenticated=false",
          "-o", "Acquire::AllowInsecureRepositories=false",
          "-o", "Acquire::AllowDowngradeToInsecureRepositories=false"};
}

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

// The name, less 6 random characters, of the folder in $TMPDIR where a
// set-up of the folder downloads its packages: "bindlet-download-" and 16
// characters that stand for the folder.
std::string download_stem(const target_folder &folder) {
  unsigned char hash[8];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(folder.dir.data()),
                     folder.dir.size(), nullptr, 0);
  return temp_root() + "/bindlet-download-" + hex_digits(hash, sizeof hash) + "-";
}

bool prepare_download_folder(const std::string &state, std::string *error) {
  std::string debs = state + "/debs";
  if (chmod(state.c_str(), 0755) != 0) {
    *error = "cannot open '" + state + "' to the package tool: " + strerror(errno);
    return false;
  }
  if (!make_dirs(state + "/lists/partial", error) ||
      !make_dirs(state + "/cache/archives/partial", error) || !make_dirs(debs, error))
    return false;
  if (geteuid() == 0) {
    if (struct passwd *apt_user = getpwnam("_apt")) {
      if (chown(debs.c_str(), apt_user->pw_uid, static_cast<gid_t>(-1)) != 0) {
        // Not fatal: apt then downloads unsandboxed and says so.
      }
    }
  }
  return true;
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

static bool make_debian_sysroot(const target_arch &arch, const target_folder &folder,
                                std::string *error) {
  if (read_small_file(folder.sysroot + "/" + packages_stamp).rfind(expected_packages(), 0) == 0)
    return true;
  // The downloads go through a folder that apt's unprivileged download user
  // can reach, so that apt keeps them sandboxed when run as root.
  std::string state = make_temp_dir(download_stem(folder), error);
  if (state.empty()) return false;
  std::string debs = state + "/debs";
  bool ok = prepare_download_folder(state, error);
  std::string root;
  if (ok) {
    note(arch, "downloading Debian's packages for the sysroot");
    std::vector<std::string> update = private_apt(state, arch.name);
    update.push_back("update");
    std::vector<std::string> download = private_apt(state, arch.name);
    download.push_back("download");
    download.insert(download.end(), std::begin(sysroot_packages), std::end(sysroot_packages));
    ok = run_step(update, "the package tool", "", error) &&
         run_step(download, "the package tool", debs, error);
    if (!ok) *error = "cannot download the packages of " + std::string(arch.name) + ": " + *error;
  }
  std::vector<std::string> files;
  if (ok) {
    files = names_in(debs, ".deb");
    if (files.size() < sizeof sysroot_packages / sizeof sysroot_packages[0]) {
      *error = "apt-get downloaded " + std::to_string(files.size()) + " packages of " +
               std::to_string(sizeof sysroot_packages / sizeof sysroot_packages[0]);
      ok = false;
    }
  }
  if (ok) {
    root = make_temp_dir(folder.dir + "/sysroot.new-", error);
    ok = !root.empty();
  }
  if (ok) {
    note(arch, "unpacking the sysroot");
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

static bool is_test_source(const std::string &name) {
  const std::string suffix = "_test.cc";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The launcher's sources in source_dir: each .cc file but the tests.
static std::vector<std::string> launcher_sources(const std::string &source_dir) {
  std::vector<std::string> sources;
  for (const std::string &n : names_in(source_dir, ".cc")) {
    if (!is_test_source(n)) sources.push_back(n);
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
  note(arch, "building the launcher library");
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

static std::vector<std::string> debian_sysroot_flags(const target_folder &folder) {
  return {"--sysroot=" + folder.sysroot};
}

static std::string debian_toolchain_lines(const target_arch &arch, const target_folder &folder) {
  std::string qemu = qemu_of(arch);
  return std::string("set(CMAKE_SYSTEM_NAME Linux)\n") +
         "set(CMAKE_SYSTEM_PROCESSOR " + arch.processor + ")\n"
         "set(CMAKE_C_COMPILER " + arch.triplet + "-gcc)\n"
         "set(CMAKE_CXX_COMPILER " + arch.triplet + "-g++)\n"
         "set(CMAKE_SYSROOT " + cmake_quoted(folder.sysroot) + ")\n"
         "set(CMAKE_LIBRARY_ARCHITECTURE " + arch.multiarch + ")\n"
         "set(BINDLET_TARGET_ARCH " + arch.name + ")\n"
         "set(BINDLET_TARGET_DIR " + cmake_quoted(folder.dir) + ")\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n"
         "find_program(BINDLET_QEMU " + qemu + ")\n"
         "if(BINDLET_QEMU)\n"
         "  set(CMAKE_CROSSCOMPILING_EMULATOR ${BINDLET_QEMU} -L " + cmake_quoted(folder.sysroot) +
         ")\n"
         "endif()\n";
}

// A CMake toolchain file for the target, beside its sysroot.
static std::string toolchain_text(const target_arch &arch, const target_folder &folder) {
  return std::string("# Generated by `bindlet target add ") + arch.name +
         "`: a CMake toolchain file that cross-compiles\n"
         "# for " + arch.name + " with the sysroot beside it; find_package(Bindlet) then gives\n"
         "# the launcher built for " + arch.name + ".\n" +
         system_of(arch).toolchain_lines(arch, folder);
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
  if (!ensure_compiler(arch, error)) return false;
  target_folder folder = target_folder_of(prefix, arch);
  if (!make_dirs(folder.dir, error)) return false;
  // One set-up of a target at a time.
  int lock = lock_target(folder, error);
  if (lock < 0) return false;
  remove_leftovers(folder);
  const target_system &system = system_of(arch);
  bool ok = system.make_sysroot(arch, folder, error) &&
            build_launcher(arch, folder, source_dir, error) &&
            (system.build_interpreter == nullptr || system.build_interpreter(arch, folder, error)) &&
            put_file(folder.toolchain, toolchain_text(arch, folder), error);
  close(lock);
  return ok;
}

std::string standalone_tokenizer(const target_arch &arch, const target_folder &folder) {
  if (system_of(arch).build_interpreter == nullptr) return "";
  interpreter_folder interpreter = interpreter_folder_of(folder);
  return interpreter_is_built(interpreter) ? interpreter.tokenizer : "";
}

std::vector<const target_arch *> list_targets(const std::string &prefix) {
  std::vector<const target_arch *> found;
  for (const target_arch &a : arch_table) {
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
