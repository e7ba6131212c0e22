// Executables for other architectures: the folder where each target is set
// up (a sysroot, the launcher library built for it, a CMake toolchain file),
// the set-up, and what a build for a target links.
#ifndef BINDLET_TOOL_TARGETS_TARGET_H
#define BINDLET_TOOL_TARGETS_TARGET_H

#include <string>
#include <vector>

#include "common/target_arch.h"

// True when the target's set-up in the folder has been completed.
bool target_is_set_up(const target_folder &folder);

// True when the target's launcher library was built from the launcher's
// sources in source_dir (those of this bindlet), by the compiler and flags
// this bindlet uses, against the sysroot there now.
bool target_is_current(const target_arch &arch, const target_folder &folder,
                       const std::string &source_dir);

// Sets the target up under prefix: installs its cross compiler when it is
// missing (as root; otherwise the reason names the package), makes the sysroot
// from Debian's packages of the target through a private package state (the
// machine's package configuration is not touched), builds the launcher
// library from the sources in source_dir and the standalone interpreter from
// its verified source. A target whose interpreter cannot run here (Windows)
// brings the host's set-up too, whose interpreter checks the syntax of its
// builds. A step already done with the same
// inputs is skipped, so that a second run changes nothing. Progress goes to
// standard error. Returns false with the reason in *error.
bool add_target(const target_arch &arch, const std::string &prefix, const std::string &source_dir,
                std::string *error);

// Downloads what the set-up of arch downloads into dir, laid out as Debian's
// archive lays it out (offline.h), for `target add --from dir` on a machine
// without the network; nothing is built or installed. Returns false with the
// reason in *error.
bool fetch_target(const target_arch &arch, const std::string &dir, std::string *error);

// The tokenizer of the target's standalone interpreter (interpreter_build.h),
// or "" when the target has none built in folder.
std::string standalone_tokenizer(const target_arch &arch, const target_folder &folder);

// The targets set up under prefix, in the order of the table.
std::vector<const target_arch *> list_targets(const std::string &prefix);

// Removes the target's folder under prefix, which must exist, and all it holds
// (a link there is removed, not what it leads to), after any set-up of it
// running has ended. Returns false with the reason in *error.
bool remove_target(const target_arch &arch, const std::string &prefix, std::string *error);

#endif
