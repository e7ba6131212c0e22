// What the set-ups of the targets' systems share (target.cc, target_linux.cc,
// target_windows.cc): a sysroot's stamp, progress notes, the download folder,
// the sysroot put in place whole; and the helpers they all use.
#ifndef BINDLET_TOOL_TARGETS_TARGET_SETUP_H
#define BINDLET_TOOL_TARGETS_TARGET_SETUP_H

#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/files.h"
#include "targets/apt.h"
#include "targets/target_arch.h"

// The sysroot's record of what it was made from: a set-up whose inputs are
// the same leaves the sysroot as it is.
extern const char packages_stamp[];

// Tells on standard error what the set-up of arch does now.
void note(const target_arch &arch, const std::string &what);

// The name, less 6 random characters, of the folder in $TMPDIR where a set-up
// of the folder downloads: "bindlet-download-" and 16 characters that stand
// for the folder. An interrupted set-up's are removed by the next one.
std::string download_stem(const target_folder &folder);

// Puts root, a complete sysroot, in the place of folder.sysroot; false with
// the reason, leaving root to the caller.
bool install_sysroot(const target_folder &folder, const std::string &root, std::string *error);

// text as a quoted CMake argument: a folder's name can hold any byte, and
// none of them may end the string or expand a variable.
std::string cmake_quoted(const std::string &text);

// The lines of every toolchain file that name the target and its folder for
// the CMake package, and tell CMake to take programs from the machine and
// libraries and headers from the sysroot only.
std::string toolchain_target_lines(const target_arch &arch, const target_folder &folder);

#endif
