// What the set-ups of the targets' systems share (target.cc, target_linux.cc,
// target_windows.cc): a sysroot's stamp, progress notes, the download folder,
// the sysroot put in place whole; and the helpers they all use.
#ifndef BINDLET_TOOL_TARGETS_TARGET_SETUP_H
#define BINDLET_TOOL_TARGETS_TARGET_SETUP_H

#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/files.h"
#include "common/target_arch.h"
#include "targets/apt.h"

// The sysroot's record of what it was made from: a set-up whose inputs are
// the same leaves the sysroot as it is.
extern const char packages_stamp[];

// Tells on standard error, on a line of its own, what the set-up of arch
// does besides its stages.
void note(const target_arch &arch, const std::string &what);

// "downloading WHAT from Debian", or with target add --from "taking WHAT
// from 'DIR'": what a stage that fetches does.
std::string fetch_stage(const std::string &what);

// One stage of a set-up, told on one line of standard error: what it does
// as it begins, and as it ends what it fetched and how long it took
// ("bindlet: arm64: downloading ...: 17 files, 24.1 MB, 2.3 s"). With -v,
// where apt's lines come in between, the end is a line of its own.
class set_up_stage {
 public:
  set_up_stage(const target_arch &arch, const std::string &what);
  ~set_up_stage();
  set_up_stage(const set_up_stage &) = delete;
  set_up_stage &operator=(const set_up_stage &) = delete;
  // Counts the file at path among what the stage fetched.
  void fetched(const std::string &path);

 private:
  std::string head_;
  double start_;
  size_t files_ = 0;
  unsigned long long bytes_ = 0;
};

// The name, less 6 random characters, of the folder in $TMPDIR where a set-up
// of the folder downloads: "bindlet-download-" and 16 characters that stand
// for the folder. An interrupted set-up's are removed by the next one.
std::string download_stem(const target_folder &folder);

// Puts staged, a complete folder, in the place of dest, whose old content
// goes aside to old first (a folder cannot replace a folder that is not
// empty) and is removed; false with the reason, leaving staged to the caller.
bool replace_folder(const std::string &staged, const std::string &dest, const std::string &old,
                    std::string *error);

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
