// The table of the architectures bindlet knows, and the names and folders
// that follow from a row of it.
#include "common/target_arch.h"

#include <stdlib.h>

#include "common/command_result.h"
#include "common/messages.h"
#include "common/suggest.h"

// Debian's architectures that have the REXX interpreter, and Windows on
// x86-64, whose sysroot is built from sources (target_windows.cc): the rows
// of tool/common/target_arches.txt, which the CMake package's table is made from too.
const target_arch target_arch_table[] = {
#include "target_arch_table.inc"
};
const size_t target_arch_count = sizeof target_arch_table / sizeof target_arch_table[0];

const target_system &system_of(const target_arch &arch) {
  return arch.system != nullptr ? *arch.system : linux_system;
}

const target_arch *find_target_arch(const std::string &name) {
  for (const target_arch &a : target_arch_table) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

// The architecture of that Debian name or uname -m name; null for none.
static const target_arch *take_target_arch_quietly(const std::string &word) {
  if (const target_arch *arch = find_target_arch(word)) return arch;
  for (const target_arch &a : target_arch_table) {
    if (a.uname[0] != '\0' && word == a.uname) return &a;
  }
  return nullptr;
}

const target_arch *take_target_arch(const std::string &word) {
  const target_arch *arch = take_target_arch_quietly(word);
  if (arch != nullptr && word != arch->name) {
    print_note("'" + word + "' (as uname -m names it) is Debian's " + arch->name);
  }
  return arch;
}

std::string target_arch_aliases() {
  std::string aliases;
  for (const target_arch &a : target_arch_table) {
    if (a.uname[0] == '\0') continue;
    if (!aliases.empty()) aliases += ", ";
    aliases += std::string(a.uname) + " for " + a.name;
  }
  return aliases;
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
  for (const target_arch &a : target_arch_table) {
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

std::string compiler_of(const target_arch &arch) {
  return std::string(arch.triplet) + "-g++" + arch.compiler_suffix;
}

std::string c_compiler_of(const target_arch &arch) {
  return std::string(arch.triplet) + "-gcc" + arch.compiler_suffix;
}

std::string compiler_package_of(const target_arch &arch) {
  if (&arch == host_target_arch()) return "g++";
  return arch.compiler_package != nullptr ? arch.compiler_package
                                          : "g++-" + std::string(arch.triplet);
}

std::string qemu_of(const target_arch &arch) {
  return std::string("qemu-") + arch.qemu + "-static";
}

std::vector<std::string> arch_names() {
  std::vector<std::string> names;
  std::string list = target_arch_names();
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(", ", at);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return names;
}

int unknown_arch(const std::string &command, const std::string &word, const std::string &known) {
  std::string message = "unknown architecture '" + word + "'";
  std::vector<std::string> names = arch_names();
  for (const target_arch &a : target_arch_table) {
    if (a.uname[0] != '\0') names.push_back(a.uname);
  }
  // A name near one that uname -m prints leads to the Debian name.
  const target_arch *near = take_target_arch_quietly(nearest_word(word, names));
  message += near == nullptr ? ": " : "; did you mean '" + std::string(near->name) + "'? ";
  return usage_error(command, message + known);
}
