// The architectures bindlet builds for: their names in Debian, in the cross
// toolchains, in qemu-user and in CMake, the operating system of each, and
// the folder where a target is set up.
#ifndef BINDLET_TOOL_COMMON_TARGET_ARCH_H
#define BINDLET_TOOL_COMMON_TARGET_ARCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct target_arch;
struct target_folder;

// What differs between the operating systems that bindlet builds for: how a
// target's sysroot is made, how executables are named and linked.
struct target_system {
  const char *cmake_name;         // CMake's CMAKE_SYSTEM_NAME: "Linux", "Windows"
  const char *executable_suffix;  // of an executable's file name: "", ".exe"
  // True when the interpreter is only ever linked in: there is no shared
  // library of it for the executables to load.
  bool static_only;
  // Makes the target's sysroot in folder.sysroot (its headers and libraries
  // for the launcher), unless it is made already with the same inputs.
  // Returns false with the reason in *error, leaving no part of a new one.
  bool (*make_sysroot)(const target_arch &arch, const target_folder &folder, std::string *error);
  // The compiler's flags that point it at the sysroot.
  std::vector<std::string> (*sysroot_flags)(const target_folder &folder);
  // The toolchain file's lines that set the system, the compilers and the
  // sysroot up for CMake.
  std::string (*toolchain_lines)(const target_arch &arch, const target_folder &folder);
  // What the launcher library is compiled with besides the common flags, and
  // what every executable links after the libraries.
  std::vector<std::string> launcher_defines;
  std::vector<std::string> system_libraries;
  // True when those link the hooks of the routine search into every
  // executable, which then takes none of the host's (memory_files.h).
  bool links_routine_hooks;
  // Builds the standalone interpreter into the target's folder, after the
  // sysroot; null where make_sysroot builds it. Returns false with the reason.
  bool (*build_interpreter)(const target_arch &arch, const target_folder &folder,
                            std::string *error);
  // Downloads what the set-up of arch downloads, and nothing more, into
  // state, a folder of its own: for target fetch, which keeps it on the way
  // (offline.h). Returns false with the reason.
  bool (*fetch_downloads)(const target_arch &arch, const std::string &state, std::string *error);
};

// How an architecture's executables name it in their headers.
enum executable_format { executable_elf, executable_pe };
struct executable_header {
  executable_format format;
  unsigned machine;  // ELF's e_machine, or PE's machine
  unsigned bits;     // ELF's class: 32 or 64
  bool big_endian;
  // What e_flags gives under the mask (ARM's float ABI); both 0 for any.
  uint32_t flags_mask, flags;
};

// An architecture by Debian's name, with the names the other tools give it.
struct target_arch {
  const char *name;       // Debian's architecture name: "arm64"
  const char *triplet;    // the GNU triplet of its cross compiler: "aarch64-linux-gnu"
  const char *multiarch;  // its folder in a Debian system's /usr/lib: "aarch64-linux-gnu"
  const char *qemu;       // qemu-user's name for it: "aarch64" (qemu-aarch64-static); "" for none
  const char *processor;  // CMake's CMAKE_SYSTEM_PROCESSOR for it: "aarch64"
  // Its system; null for Linux, as for every Debian architecture.
  const target_system *system = nullptr;
  // The compiler's suffix after "TRIPLET-g++", and the Debian package that
  // has it, when that is not g++-TRIPLET.
  const char *compiler_suffix = "";
  const char *compiler_package = nullptr;
  executable_header header = {};
  // What `uname -m` prints on such a machine when it is not the name:
  // "armv7l" for armhf; "" for none.
  const char *uname = "";
};

// The system of an architecture: Linux unless the table says otherwise.
const target_system &system_of(const target_arch &arch);

// The C++ compiler of an architecture: "aarch64-linux-gnu-g++".
std::string compiler_of(const target_arch &arch);

// Its C compiler, which the set-ups build the libraries from source with:
// "aarch64-linux-gnu-gcc", "x86_64-w64-mingw32-gcc-posix".
std::string c_compiler_of(const target_arch &arch);

// The Debian package that has that compiler: "g++-aarch64-linux-gnu"; "g++"
// for this machine's own.
std::string compiler_package_of(const target_arch &arch);

// The qemu-user that runs its executables: "qemu-aarch64-static".
std::string qemu_of(const target_arch &arch);

// The architecture of that Debian name, or null when bindlet knows none.
const target_arch *find_target_arch(const std::string &name);

// The architecture that word names, Debian's name or the one `uname -m`
// prints (armv7l: armhf), which is then told on standard error with the
// Debian name it stands for; null when bindlet knows none.
const target_arch *take_target_arch(const std::string &word);

// The architecture this bindlet runs on, or null when it is none of the known.
const target_arch *host_target_arch();

// The architectures bindlet knows, in the order of the table.
extern const target_arch target_arch_table[];
extern const size_t target_arch_count;

// The systems (target_linux.cc, target_windows.cc).
extern const target_system linux_system;
extern const target_system windows_system;

// The known names, separated by ", ", for messages.
std::string target_arch_names();

// The names that uname -m prints, which are taken for Debian's, separated by
// ", ": "x86_64 for amd64, aarch64 for arm64, ...".
std::string target_arch_aliases();

// Where targets are set up by default: $XDG_DATA_HOME/bindlet/targets, else
// $HOME/.local/share/bindlet/targets. Returns "" with the reason in *error
// when neither variable gives an absolute path.
std::string default_target_prefix(std::string *error);

// The folder of one target under a prefix.
struct target_folder {
  std::string dir;        // prefix/ARCH
  std::string sysroot;    // dir/sysroot: the target's root, for --sysroot and qemu's -L
  std::string libdir;     // dir/lib: the launcher library built for the target
  std::string toolchain;  // dir/toolchain.cmake: for CMake projects cross-compiled
};
target_folder target_folder_of(const std::string &prefix, const target_arch &arch);

// The names of the architectures, as target_arch_names lists them.
std::vector<std::string> arch_names();

// "unknown architecture 'WORD'", with the one nearest to it and what the
// command takes (known: "--target takes one of ..."). Returns exit_usage.
int unknown_arch(const std::string &command, const std::string &word, const std::string &known);

#endif
