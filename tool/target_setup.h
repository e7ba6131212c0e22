// What the set-ups of the targets' systems share (target.cc, target_windows.cc):
// files and folders made whole or not at all, commands run as steps of a
// set-up, apt with a package state of its own.
#ifndef BINDLET_TARGET_SETUP_H
#define BINDLET_TARGET_SETUP_H

#include <string>
#include <vector>

#include "target.h"

// The sysroot's record of what it was made from: a set-up whose inputs are
// the same leaves the sysroot as it is.
extern const char packages_stamp[];

// The Windows target's system (target_windows.cc).
extern const target_system windows_system;

bool is_file(const std::string &path);
bool is_dir(const std::string &path);

// Makes path and the folders above it that are missing; false with the reason.
bool make_dirs(const std::string &path, std::string *error);

// Removes path and everything under it, following no link.
void remove_tree(const std::string &path);

// A fresh folder named stem + 6 random characters; "" with the reason on failure.
std::string make_temp_dir(const std::string &stem, std::string *error);

// The names in a folder that end with suffix, sorted; "" suffix for all but dot-files.
std::vector<std::string> names_in(const std::string &dir, const std::string &suffix);

// A file of at most 1 MiB, or "" when it cannot be read.
std::string read_small_file(const std::string &path);

// Writes data to path by way of a temporary file, unless path holds it already.
bool put_file(const std::string &path, const std::string &data, std::string *error);

// Runs a command of the set-up in cwd ("" for this folder), its standard
// output written to the file output when that is given; false with the
// reason, which names what failed.
bool run_step(const std::vector<std::string> &words, const std::string &what,
              const std::string &cwd, std::string *error, const std::string &output = "");

// True when name is an executable file in a folder of $PATH.
bool on_path(const std::string &name);

// Tells on standard error what the set-up of arch does now.
void note(const target_arch &arch, const std::string &what);

// The name, less 6 random characters, of the folder in $TMPDIR where a set-up
// of the folder downloads: "bindlet-download-" and 16 characters that stand
// for the folder. An interrupted set-up's are removed by the next one.
std::string download_stem(const target_folder &folder);

// apt's options for a package state of its own in state, for one
// architecture (Debian's name), reading the machine's sources and keyring.
std::vector<std::string> private_apt(const std::string &state, const std::string &arch);

// Makes state a folder that apt's unprivileged download user can write
// downloads into (state/debs), with its lists and cache; false with the reason.
bool prepare_download_folder(const std::string &state, std::string *error);

// Puts root, a complete sysroot, in the place of folder.sysroot; false with
// the reason, leaving root to the caller.
bool install_sysroot(const target_folder &folder, const std::string &root, std::string *error);

// text as a quoted CMake argument: a folder's name can hold any byte, and
// none of them may end the string or expand a variable.
std::string cmake_quoted(const std::string &text);

#endif
