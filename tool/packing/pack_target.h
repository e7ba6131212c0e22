// What packing needs of the target it packs for: whether the executable
// links the standalone interpreter, the set-up that it links with, and that
// target's interpreter, run at pack time to check the syntax and make the image.
#ifndef BINDLET_TOOL_PACKING_PACK_TARGET_H
#define BINDLET_TOOL_PACKING_PACK_TARGET_H

#include <optional>
#include <string>
#include <vector>

#include "common/command_result.h"
#include "common/linked_parts.h"
#include "common/options.h"
#include "packing/compile.h"
#include "targets/target.h"

// Why a standalone build for this machine cannot be made.
extern const char no_host_interpreter[];

// The folder where opt finds arch set up, in *folder. Returns nothing, or
// else the exit status after a message that what (OUTPUT) cannot be made,
// and how to set arch up.
std::optional<int> set_up_target(const options &opt, const target_arch &arch, const char *what,
                                 target_folder *folder);

// The other architecture that opt builds for, or null for this machine's.
const target_arch *foreign_target(const options &opt);

// The architecture whose set-up the build links with: the other one it
// builds for, or this machine's for --static, whose standalone interpreter
// its set-up builds; null for this machine's shared build.
const target_arch *linked_set_up(const options &opt);

// True when the executable links the standalone interpreter.
bool is_standalone(const options &opt);

// What decides the parts that opt's executable links in, for a record
// with a tokenized image or data (lz4) and one that loads packages.
link_choice link_choice_of(const options &opt, bool lz4, bool loads_packages);

// The checker of a standalone build's syntax check, in *checker: the
// tokenizer of this machine's standalone interpreter, else, for another
// architecture's Linux, its own under qemu-user. Returns nothing, or else the
// exit status after a message that begins with what ("cannot build") and
// says what to set up.
std::optional<int> find_standalone_checker(const options &opt, const char *what,
                                           std::vector<std::string> *checker);

// The interpreter that opt's executable runs, for messages: the system's
// shared library (its release on this machine), or the release that the
// set-up builds from Debian's source with bindlet's patches, and for which
// architecture.
std::string interpreter_of(const options &opt);

// True when the standalone interpreter of this machine's set-up, if there
// is one, parses text without a syntax error (a program that the system's
// refuses may be the standalone interpreter's).
bool standalone_takes(const options &opt, const std::string &text, const std::string &name);

// Makes the tokenized image of program for opt's build with the interpreter
// that the executable links: bindlet's own for this machine's shared build;
// the standalone interpreter's tokenizer, which its set-up built fully
// static, for a standalone one, run natively or under qemu-user; for another
// architecture's shared build, a tokenizer linked as the executable will be,
// with the target's libraries, run under qemu-user. Returns nothing when it
// ran, *made telling whether the image is made (if not, the reason is in
// *error); else the exit status after a message of its own, which begins
// with what.
std::optional<int> make_image_for_build(const options &opt, const char *what,
                                        const std::string &program, std::string *image, bool *made,
                                        std::string *error);

// Points *files at the target's launcher library (includedir stays as it is:
// record.h is the same everywhere) and *settings at its compiler and sysroot
// and, when with_archives, at its standalone interpreter's archives (with its
// regutil package when settings->function_packages), libsodium's and zlib's,
// linked fully static. Returns false with the reason in *error when the
// target is not set up.
bool use_target(const target_arch &arch, const target_folder &folder, bool with_archives,
                launcher_files *files, build_settings *settings, std::string *error);

#endif
