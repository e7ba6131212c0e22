// The standalone interpreter of a Linux target: Regina's sources, fetched,
// verified and patched (interpreter_build.cc), compiled with the target's
// cross compiler against its sysroot into two archives, the interpreter and
// its regutil package, and the tokenizer and the interpreter's own command
// linked fully static with them.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common/files.h"
#include "common/record_info.h"
#include "config.h"
#include "targets/interpreter_build.h"
#include "targets/target_setup.h"
#include "targets/tokenizer.h"

namespace {

const char interpreter_stamp[] = ".bindlet-interpreter";

// The interpreter's library as its Makefile.in builds it for Unix, but for
// the function packages: they are found inside the executable (staticld.c,
// DYNAMIC_STATIC), never loaded.
const char *const core_sources[] = {
    "funcs.c",       "builtin.c",  "error.c",   "variable.c", "interprt.c", "debug.c",
    "dbgfuncs.c",    "memory.c",   "parsing.c", "files.c",    "misc.c",     "unxfuncs.c",
    "cmsfuncs.c",    "os2funcs.c", "shell.c",   "rexxext.c",  "stack.c",    "tracing.c",
    "interp.c",      "cmath.c",    "convert.c", "strengs.c",  "library.c",  "strmath.c",
    "signals.c",     "macros.c",   "envir.c",   "expr.c",     "extstack.c", "yaccsrc.c",
    "lexsrc.c",      "options.c",  "os_unx.c",  "rexxbif.c",  "wrappers.c", "mt_notmt.c",
    "instore.c",     "arxfuncs.c", "client.c",  "rexxsaa.c",  "rexx.c",     "staticld.c",
    "static_names.c"};
// What one file needs besides: rexx.c is the library's half of the
// interpreter's main; user, group and host names come from the system's
// files (static_names.c, a patch), not from the C library's name service.
const char *const interpreter_file_flags[][2] = {
    {"rexx.c", "-DRXLIB"},
    {"files.c", "-Dgetpwuid=regina_getpwuid"},
    {"files.c", "-Dgetgrgid=regina_getgrgid"},
    {"rexxext.c", "-Dgetpwuid=regina_getpwuid"},
    {"extstack.c", "-Dgethostbyname=regina_gethostbyname"},
};
// The regutil package's Unix code, and the package table that names it
// (staticld.c again, with the package): an executable that links this
// archive first finds regutil and rexxutil inside itself.
const char *const regutil_sources[] = {
    "staticld.c",        "regutil/inifile.c",       "regutil/regcrypt.c",    "regutil/regfilesys.c",
    "regutil/regini.c",  "regutil/regmacrospace.c", "regutil/regscreenux.c", "regutil/regsemux.c",
    "regutil/regstem.c", "regutil/regunicode.c",    "regutil/regutil.c",     "regutil/rxsupport.c",
    "regutil/regtrig.c"};
// Their warnings are their authors' business: -w. The flags are those of
// Makefile.in less threads, the loader and GCI (which calls through it).
const char *const interpreter_flags[] = {"-O2",
                                         "-w",
                                         "-DNDEBUG",
                                         "-DHAVE_CONFIG_H",
                                         "-funsigned-char",
                                         "-fno-strict-aliasing",
                                         "-D_FILE_OFFSET_BITS=64",
                                         "-D_LARGEFILE64_SOURCE",
                                         "-DDYNAMIC",
                                         "-DDYNAMIC_STATIC",
                                         "-DREGINA_SHARE_DIRECTORY=\"/usr/share/regina-rexx\"",
                                         "-I.",
                                         "-Icontrib"};

// Renames from to to; false with the reason.
bool move_path(const std::string &from, const std::string &to, std::string *error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = "cannot move '" + from + "' to '" + to + "': " + strerror(errno);
  return false;
}

// What the build is made from, recorded beside it.
std::string expected_inputs(const target_arch &arch, const target_folder &folder,
                            const interpreter_release &release) {
  std::string s = interpreter_inputs(release, "linux") + "compiler: " + c_compiler_of(arch) + " " +
                  compiler_of(arch) + "\nflags:";
  for (const char *f : interpreter_flags) s += std::string(" ") + f;
  for (const std::string &f : version_flags(release)) s += " " + f;
  for (const auto &f : interpreter_file_flags) s += std::string(" ") + f[0] + ":" + f[1];
  s += "\nsysroot: " + read_small_file(folder.sysroot + "/" + packages_stamp).substr(0, 4096);
  return s + "tokenizer: " + sha256_hex(tokenizer_source) + "\n";
}

}  // namespace

interpreter_folder interpreter_folder_of(const target_folder &folder) {
  interpreter_folder f;
  f.dir = folder.dir + "/interpreter";
  f.regina = f.dir + "/lib/libregina.a";
  f.regutil = f.dir + "/lib/libregutil.a";
  f.include = f.dir + "/include";
  f.tokenizer = f.dir + "/bin/tokenize";
  f.command = f.dir + "/bin/regina";
  return f;
}

bool interpreter_is_built(const interpreter_folder &folder) {
  return is_file(folder.dir + "/" + interpreter_stamp) && is_file(folder.regina) &&
         is_file(folder.regutil) && is_file(folder.tokenizer) && is_file(folder.command);
}

bool interpreter_is_current(const target_arch &arch, const target_folder &folder) {
  const interpreter_folder built = interpreter_folder_of(folder);
  return interpreter_is_built(built) &&
         read_small_file(built.dir + "/" + interpreter_stamp) ==
             expected_inputs(arch, folder, standalone_release(BINDLET_HOST_REGINA_VERSION));
}

bool build_linux_interpreter(const target_arch &arch, const target_folder &folder,
                             std::string *error) {
  const interpreter_release &release = standalone_release(BINDLET_HOST_REGINA_VERSION);
  const interpreter_folder built = interpreter_folder_of(folder);
  std::string inputs = expected_inputs(arch, folder, release);
  if (interpreter_is_built(built) && read_small_file(built.dir + "/" + interpreter_stamp) == inputs)
    return true;
  std::string state = make_temp_dir(download_stem(folder), error);
  if (state.empty()) return false;
  std::string work = make_temp_dir(folder.dir + "/.build-", error), source;
  std::vector<std::string> tarballs;
  bool ok = !work.empty();
  if (ok) {
    note(arch, std::string("downloading the source of Regina ") + release.version + " from Debian");
    ok = prepare_source_state(state, error) &&
         fetch_interpreter(release, state, state + "/debs", &tarballs, error);
    if (!ok) *error = "cannot download the interpreter's source: " + *error;
  }
  ok = ok && unpack_interpreter(release, tarballs, work, "linux", &source, error);
  if (ok) {
    note(arch, std::string("building Regina ") + release.version);
    std::vector<std::string> flags = {"--sysroot=" + folder.sysroot};
    flags.insert(flags.end(), std::begin(interpreter_flags), std::end(interpreter_flags));
    std::vector<std::string> version = version_flags(release);
    flags.insert(flags.end(), version.begin(), version.end());
    std::string makefile = "# Generated by bindlet target add " + std::string(arch.name) + "\n" +
                           "CC = " + c_compiler_of(arch) + "\nAR = " + arch.triplet + "-ar\n" +
                           "all: lib/libregina.a lib/libregutil.a bin/regina\n";
    std::vector<std::pair<std::string, std::string>> file_flags;
    for (const auto &f : interpreter_file_flags) file_flags.push_back({f[0], f[1]});
    makefile +=
        library_rules("regina", release.source.folder,
                      std::vector<std::string>(std::begin(core_sources), std::end(core_sources)),
                      flags, file_flags);
    makefile += library_rules(
        "regutil", release.source.folder,
        std::vector<std::string>(std::begin(regutil_sources), std::end(regutil_sources)), flags,
        {{"staticld.c", "-DHAVE_REXXUTIL_PACKAGE"}});
    // The interpreter's own command, with the package: what runs a program
    // file as every standalone executable runs its program.
    makefile += "bin/regina: lib/libregina.a lib/libregutil.a\n\tcd " +
                make_quoted(release.source.folder) + " && $(CC)";
    for (const std::string &f : flags) makefile += " " + make_quoted(f);
    makefile +=
        " -DRXLIB -static -o ../bin/regina regina.c ../lib/libregutil.a ../lib/libregina.a"
        " -Wl,-u,__regina_static_dlopen -lcrypt -ltinfo -lm\n";
    ok = make_dirs(work + "/objects/regina", error) &&
         make_dirs(work + "/objects/regutil", error) && make_dirs(work + "/lib", error) &&
         make_dirs(work + "/bin", error) && put_file(work + "/Makefile", makefile, error) &&
         run_step({"make", "-s", make_jobs(), "-C", work}, "make", "", error);
    if (!ok) *error = std::string("cannot build Regina ") + release.version + ": " + *error;
  }
  // The tokenizer, fully static: it runs under qemu-user with no sysroot.
  if (ok) {
    ok = make_dirs(work + "/include", error) &&
         put_file(work + "/tokenize.cc", tokenizer_source, error) &&
         move_path(source + "/rexxsaa.h", work + "/include/rexxsaa.h", error);
    if (ok) {
      ok = run_step({compiler_of(arch), "--sysroot=" + folder.sysroot, "-O1", "-static",
                     "-I" + work + "/include", "-o", work + "/bin/tokenize", work + "/tokenize.cc",
                     work + "/lib/libregina.a", "-lcrypt"},
                    "the compiler", "", error);
      if (!ok) *error = "cannot make the tokenizer: " + *error;
    }
  }
  // The build goes in whole: the old one aside first, then the new one in.
  std::string staged = work + "/interpreter", old = folder.dir + "/interpreter.old";
  if (ok) {
    ok = make_dirs(staged, error) && move_path(work + "/lib", staged + "/lib", error) &&
         move_path(work + "/include", staged + "/include", error) &&
         move_path(work + "/bin", staged + "/bin", error) &&
         move_path(source + "/COPYING-LIB", staged + "/COPYING-LIB", error) &&
         put_file(staged + "/" + interpreter_stamp, inputs, error);
  }
  if (ok) {
    remove_tree(old);
    if (is_dir(built.dir) && rename(built.dir.c_str(), old.c_str()) != 0) {
      *error = "cannot replace '" + built.dir + "': " + strerror(errno);
      ok = false;
    } else if (rename(staged.c_str(), built.dir.c_str()) != 0) {
      *error = "cannot make '" + built.dir + "': " + strerror(errno);
      ok = false;
    }
    remove_tree(old);
  }
  if (!work.empty()) remove_tree(work);
  remove_tree(state);
  return ok;
}
