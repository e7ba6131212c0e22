// The interpreter that standalone executables run: one release of Regina,
// built by bindlet from Debian's verified source with Debian's patches and
// ours (patches/RELEASE/), for every standalone target.
#ifndef BINDLET_TOOL_TARGETS_INTERPRETER_BUILD_H
#define BINDLET_TOOL_TARGETS_INTERPRETER_BUILD_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "common/target_arch.h"
#include "targets/source_fetch.h"

// One of our patches of the interpreter's sources, embedded at build time
// (tool/targets/embed_patches.cmake). Its name begins with the systems it is for:
// "all-", "linux-" or "windows-"; its first line says why.
struct interpreter_patch {
  const char *release;  // the folder under patches/: "regina-3.9.5"
  const char *name;     // "all-rexxstart-any-number-of-arguments.patch"
  const unsigned char *text;
  size_t size;
};
extern const interpreter_patch interpreter_patches[];
extern const size_t interpreter_patch_count;

// One of the programs that a set-up runs through an instrumented build of the
// interpreter to profile it (tool/targets/training/, embedded at build time):
// deterministic, so that the profile, and the build made with it, are the
// same each time.
struct training_program {
  const char *name;  // "strings.rexx"
  const unsigned char *text;
  size_t size;
};
extern const training_program training_programs[];
extern const size_t training_program_count;

// A release of the interpreter as Debian's archive has its source.
struct interpreter_release {
  const char *version;       // "3.9.5", as PARSE VERSION gives it
  const char *patches;       // its folder of patches: "regina-3.9.5"
  source_tarball source;     // the upstream tarball as Debian ships it
  source_tarball changes;    // Debian's changes, whose debian/patches/series is applied
  const char *version_date;  // the release's date in PARSE VERSION: "25 Jun 2022"
};

// The release that standalone executables run, for a machine whose own
// interpreter (the one the shared build links) is host_version: that same
// release when the table has it, else the newest that it has.
const interpreter_release &standalone_release(const std::string &host_version);

// The compiler's definitions of the release's fields of PARSE VERSION
// (-DREGINA_VERSION_MAJOR="3" and the others), from its version and date.
std::vector<std::string> version_flags(const interpreter_release &release);

// Our patches of the release for system ("linux", "windows"): those named
// "all-" and "SYSTEM-", in the order of their names.
std::vector<const interpreter_patch *> patches_for(const interpreter_release &release,
                                                   const std::string &system);

// What a build of the release for system is made from, for a set-up's record:
// the tarballs, their hashes and the digest of each patch.
std::string interpreter_inputs(const interpreter_release &release, const std::string &system);

// Fetches the release's tarballs into downloads (state: a source_apt state
// that prepare_source_state made); *files receives their paths. Returns false
// with the reason in *error, leaving no file whose hash is not the known one.
bool fetch_interpreter(const interpreter_release &release, const std::string &state,
                       const std::string &downloads, std::vector<std::string> *files,
                       std::string *error);

// Unpacks the tarballs that fetch_interpreter fetched into work, and applies
// Debian's patches, then ours for system. *dir receives the source folder.
// Returns false with the reason in *error.
bool unpack_interpreter(const interpreter_release &release, const std::vector<std::string> &files,
                        const std::string &work, const std::string &system, std::string *dir,
                        std::string *error);

// word for the shell of a makefile's recipe, with make's own "$" doubled.
std::string make_quoted(const std::string &word);

// The C files under dir/sub, relative to dir, sorted.
std::vector<std::string> c_files_under(const std::string &dir, const std::string &sub);

// How library_rules links a library whole: its objects compiled with the
// flags and compile, then linked into one (objects/NAME.o, $(CC) -r with the
// flags, compile and link: a link-time optimisation of the whole library),
// which the archive holds beside the objects of the sources apart. Those are
// compiled with the flags alone and stay members of their own, which the
// linker takes only when another archive did not define their symbols first.
struct whole_library {
  std::vector<std::string> compile;
  std::vector<std::string> link;
  std::vector<std::string> apart;
};

// The head of a set-up's makefile for arch: the line that says it is
// generated, $(CC) and $(AR) for the target, and the rule "all" of goals.
std::string makefile_head(const target_arch &arch, const std::string &goals);

// A makefile's rules that compile the sources (relative to folder) into
// objects/name/ and archive them as lib/libname.a with $(CC) and $(AR), or
// link them whole first when whole is given. Every path in it is relative:
// the folder of the targets may have any name, and the objects, compiled
// without debugging information, hold no path of this machine.
std::string library_rules(const std::string &name, const std::string &folder,
                          const std::vector<std::string> &sources,
                          const std::vector<std::string> &flags,
                          const std::vector<std::pair<std::string, std::string>> &file_flags,
                          const whole_library *whole = nullptr);

// make's -j for a set-up's build: the processors, at most 6.
std::string make_jobs();

// Where a Linux target's set-up keeps its standalone interpreter.
struct interpreter_folder {
  std::string dir;        // target dir/interpreter
  std::string regina;     // lib/libregina.a: the interpreter, finding packages inside
  std::string regutil;    // lib/libregutil.a: the regutil package, for executables that load it
  std::string include;    // include: its rexxsaa.h
  std::string tokenizer;  // bin/tokenize: the interpreter's parser as a fully static program
  std::string command;    // bin/regina: the interpreter's own command, fully static
};
interpreter_folder interpreter_folder_of(const target_folder &folder);

// True when the folder holds a complete build of the interpreter.
bool interpreter_is_built(const interpreter_folder &folder);

// True when the interpreter of the Linux target arch in folder was built
// from what this bindlet builds it from: the same source, patches and flags.
bool interpreter_is_current(const target_arch &arch, const target_folder &folder);

// Fetches the source of the standalone interpreter for a Linux target, as
// build_linux_interpreter would, into state (a folder for source_apt), and
// nothing more: for target fetch. False with the reason in *error.
bool fetch_linux_interpreter(const target_arch &arch, const std::string &state, std::string *error);

// Builds the standalone interpreter for a Linux target from the release's
// source, with the target's cross compiler and the sysroot in folder, into
// folder's interpreter folder, unless it holds a build of the same inputs.
// Progress goes to standard error; returns false with the reason in *error,
// leaving no part of a new build.
bool build_linux_interpreter(const target_arch &arch, const target_folder &folder,
                             std::string *error);

#endif
