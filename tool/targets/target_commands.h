// The target commands: target add, target list and target remove set up,
// list and remove the architectures that build --target makes executables
// for, in the folder of the targets that the packing commands look in too.
#ifndef BINDLET_TARGET_COMMANDS_H
#define BINDLET_TARGET_COMMANDS_H

#include <string>

#include "common/command_result.h"

struct command_line;
#include "targets/target.h"

// The folder of the targets: --prefix (or --target-prefix), else
// $BINDLET_TARGET_PREFIX, made absolute, else the default one. Returns ""
// after printing the reason.
std::string target_prefix_of(const options &opt);

// The command that sets arch up where opt looks for it.
std::string target_add_command(const options &opt, const target_arch &arch);

// bindlet target add ARCH: sets ARCH up and prints it with its sysroot.
int run_target_add(const command_line &cl, options *opt);

// bindlet target list: prints each architecture set up with its sysroot.
int run_target_list(const command_line &cl, options *opt);

// bindlet target fetch ARCH -o DIR: what target add ARCH downloads, into DIR.
int run_target_fetch(const command_line &cl, options *opt);

// bindlet target remove ARCH: removes ARCH's folder, with all it holds.
int run_target_remove(const command_line &cl, options *opt);

#endif
