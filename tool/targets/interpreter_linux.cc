// The standalone interpreter of a Linux target: Regina's sources, fetched,
// verified and patched (interpreter_build.cc), compiled with the target's
// cross compiler against its sysroot into two archives, the interpreter and
// its regutil package, and the tokenizer and the interpreter's own command
// linked fully static with them.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>

#include "common/child_process.h"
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
    "funcs.c",        "builtin.c",    "error.c",   "variable.c", "interprt.c", "debug.c",
    "dbgfuncs.c",     "memory.c",     "parsing.c", "files.c",    "misc.c",     "unxfuncs.c",
    "cmsfuncs.c",     "os2funcs.c",   "shell.c",   "rexxext.c",  "stack.c",    "tracing.c",
    "interp.c",       "cmath.c",      "convert.c", "strengs.c",  "library.c",  "strmath.c",
    "signals.c",      "macros.c",     "envir.c",   "expr.c",     "extstack.c", "yaccsrc.c",
    "lexsrc.c",       "options.c",    "os_unx.c",  "rexxbif.c",  "wrappers.c", "mt_notmt.c",
    "instore.c",      "arxfuncs.c",   "client.c",  "rexxsaa.c",  "rexx.c",     "staticld.c",
    "static_names.c", "static_zone.c"};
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
// Makefile.in less threads, the loader and GCI (which calls through it);
// localtime is the one of static_zone.c (a patch), which reads the time
// zone once, as the shared build's localtime_r does, not at every call, and
// again after the program changes the environment (its setenv and putenv).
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
                                         "-Dlocaltime=regina_localtime",
                                         "-Dsetenv=regina_setenv",
                                         "-Dputenv=regina_putenv",
                                         "-I.",
                                         "-Icontrib"};

// The interpreter's library is built for speed: compiled once instrumented,
// run on the training programs and REXXCPS (from the source's demo/), then
// compiled with that profile and linked whole with link-time optimisation.
// Code that the training never ran is compiled as without a profile.
// staticld.c stays apart: its table of packages is the one that
// libregutil.a's defines first, when an executable links the package.
const char *const training_build_flags[] = {"-fprofile-generate", "-fprofile-update=single"};
const char *const profiled_flags[] = {"-fprofile-use", "-fprofile-partial-training"};
// The whole link runs as many jobs as make does (-flto=N), which changes
// nothing in what it makes.
const char *const whole_link_flags[] = {"-flinker-output=nolto-rel"};
// The same counts each time make the same library: the training runs with
// an empty environment but TZ=UTC0, reads each program from standard input
// (its name and folder never reach the interpreter), and its clock is a
// counter that each reading advances by a millisecond, from a fixed date,
// not the machine's time (REXXCPS times its loops). It runs without address
// space randomisation (setarch -R): the interpreter's allocator finds the
// block of a chunk through a hash of its address, so its counts follow
// where the heap lies.
const char training_clock_source[] = R"(/* The clock of the interpreter's training build. */
#include <stddef.h>
#include <sys/time.h>

int __wrap_gettimeofday(struct timeval *tv, void *tz) {
  static long long ms = 1700000000000LL;
  (void)tz;
  ms++;
  if (tv != NULL) {
    tv->tv_sec = (time_t)(ms / 1000);
    tv->tv_usec = (suseconds_t)(ms % 1000 * 1000);
  }
  return 0;
}
)";
const char *const training_link_flags[] = {"../training_clock.c", "-Wl,--wrap=gettimeofday"};

// Renames from to to; false with the reason.
bool move_path(const std::string &from, const std::string &to, std::string *error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = "cannot move '" + from + "' to '" + to + "': " + strerror(errno);
  return false;
}

// What runs the target's executables here for the training: nothing for the
// host's own architecture, else qemu-user; false when qemu-user is missing,
// and the library is then built without a profile.
bool training_runner(const target_arch &arch, std::vector<std::string> *runner) {
  runner->clear();
  if (&arch == host_target_arch()) return true;
  if (arch.qemu[0] == '\0' || !on_path(qemu_of(arch))) return false;
  runner->push_back(qemu_of(arch));
  return true;
}

// The makefile of the interpreter's libraries and command: the library's
// objects compiled with flags and extra (the instrumentation), or linked
// whole as whole says; the command linked with flags and link besides.
std::string interpreter_makefile(const target_arch &arch, const interpreter_release &release,
                                 const std::vector<std::string> &flags,
                                 const std::vector<std::string> &extra, const whole_library *whole,
                                 const std::vector<std::string> &link) {
  std::string makefile = makefile_head(arch, "lib/libregina.a lib/libregutil.a bin/regina");
  std::vector<std::pair<std::string, std::string>> file_flags;
  for (const auto &f : interpreter_file_flags) file_flags.push_back({f[0], f[1]});
  std::vector<std::string> library_flags = flags;
  library_flags.insert(library_flags.end(), extra.begin(), extra.end());
  makefile +=
      library_rules("regina", release.source.folder,
                    std::vector<std::string>(std::begin(core_sources), std::end(core_sources)),
                    library_flags, file_flags, whole);
  makefile += library_rules(
      "regutil", release.source.folder,
      std::vector<std::string>(std::begin(regutil_sources), std::end(regutil_sources)), flags,
      {{"staticld.c", "-DHAVE_REXXUTIL_PACKAGE"}});
  // The interpreter's own command, with the package: what runs a program
  // file as every standalone executable runs its program.
  makefile += "bin/regina: lib/libregina.a lib/libregutil.a\n\tcd " +
              make_quoted(release.source.folder) + " && $(CC)";
  for (const std::string &f : flags) makefile += " " + make_quoted(f);
  for (const std::string &f : link) makefile += " " + make_quoted(f);
  return makefile +
         " -DRXLIB -static -o ../bin/regina regina.c ../lib/libregutil.a ../lib/libregina.a"
         " -Wl,-u,__regina_static_dlopen -lcrypt -ltinfo -lm\n";
}

// Runs the training programs and REXXCPS through the instrumented command
// work/bin/regina (under runner), which adds their counts to the profile
// beside the library's objects; false with the reason.
bool train_interpreter(const target_arch &arch, const std::vector<std::string> &runner,
                       const std::string &work, const std::string &source, std::string *error) {
  std::string dir = work + "/training", why, messages;
  // Some containers do not let a process turn the randomisation off: the
  // training then runs with it, and says so.
  std::vector<std::string> fixed_addresses = {"setarch", "-R"};
  if (run_command({"setarch", "-R", "true"}, "setarch", "", &why, "", &messages) != 0) {
    note(arch,
         "address space randomisation cannot be turned off here: the profile, and the "
         "library built with it, may differ from one set-up to the next");
    fixed_addresses.clear();
  }
  if (!make_dirs(dir, error)) return false;
  std::vector<std::string> programs;
  for (size_t i = 0; i < training_program_count; ++i) {
    const training_program &p = training_programs[i];
    programs.push_back(dir + "/" + p.name);
    if (!put_file(programs.back(), std::string(reinterpret_cast<const char *>(p.text), p.size),
                  error))
      return false;
  }
  programs.push_back(source + "/demo/rexxcps.rexx");
  for (const std::string &program : programs) {
    std::vector<std::string> words = fixed_addresses;
    words.insert(words.end(), {"env", "-i", "TZ=UTC0", "PATH=/usr/bin:/bin", "sh", "-c",
                               "exec \"$@\" < \"$0\"", program});
    words.insert(words.end(), runner.begin(), runner.end());
    words.push_back(work + "/bin/regina");
    if (!run_step(words, "the training program " + base_name(program), dir, error, dir + "/output"))
      return false;
  }
  return true;
}

// Removes what the instrumented build made but its profile and the
// uninstrumented package: the library's objects and archive, the command.
bool clear_training_build(const std::string &work, std::string *error) {
  std::vector<std::string> paths = {work + "/lib/libregina.a", work + "/bin/regina"};
  for (const std::string &n : names_in(work + "/objects/regina", ".o"))
    paths.push_back(work + "/objects/regina/" + n);
  for (const std::string &path : paths) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove '" + path + "': " + strerror(errno);
      return false;
    }
  }
  return true;
}

// What the build is made from, recorded beside it.
std::string expected_inputs(const target_arch &arch, const target_folder &folder,
                            const interpreter_release &release) {
  std::string s = interpreter_inputs(release, "linux") + "compiler: " + c_compiler_of(arch) + " " +
                  compiler_of(arch) + "\nflags:";
  for (const char *f : interpreter_flags) s += std::string(" ") + f;
  for (const std::string &f : version_flags(release)) s += " " + f;
  for (const auto &f : interpreter_file_flags) s += std::string(" ") + f[0] + ":" + f[1];
  std::vector<std::string> runner;
  if (training_runner(arch, &runner)) {
    s += "\nprofile:";
    for (const char *f : training_build_flags) s += std::string(" ") + f;
    for (const char *f : training_link_flags) s += std::string(" ") + f;
    s += " " + sha256_hex(training_clock_source).substr(0, 16) + "; setarch -R;";
    for (const char *f : profiled_flags) s += std::string(" ") + f;
    s += "; rexxcps";
    for (size_t i = 0; i < training_program_count; ++i) {
      const training_program &p = training_programs[i];
      s += std::string(" ") + p.name + " " +
           sha256_hex(std::string(reinterpret_cast<const char *>(p.text), p.size)).substr(0, 16);
    }
    for (const std::string &w : runner) s += " under " + w;
  } else {
    s += "\nprofile: none, no " + qemu_of(arch);
  }
  s += "\nwhole:";
  for (const char *f : whole_link_flags) s += std::string(" ") + f;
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

// Fetches the release's tarballs into state/debs, state being a folder for
// source_apt; *tarballs receives their paths. False with the reason.
static bool download_interpreter(const target_arch &arch, const interpreter_release &release,
                                 const std::string &state, std::vector<std::string> *tarballs,
                                 std::string *error) {
  set_up_stage stage(arch, fetch_stage(std::string("the source of Regina ") + release.version));
  if (!prepare_source_state(state, error) ||
      !fetch_interpreter(release, state, state + "/debs", tarballs, error)) {
    *error = "cannot download the interpreter's source: " + *error;
    return false;
  }
  for (const std::string &f : *tarballs) stage.fetched(f);
  return true;
}

bool fetch_linux_interpreter(const target_arch &arch, const std::string &state,
                             std::string *error) {
  std::vector<std::string> tarballs;
  return download_interpreter(arch, standalone_release(BINDLET_HOST_REGINA_VERSION), state,
                              &tarballs, error);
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
  bool ok = !work.empty() && download_interpreter(arch, release, state, &tarballs, error);
  std::vector<std::string> runner;
  bool trained = training_runner(arch, &runner);
  // One line for the stage, which says how the profile is made.
  std::optional<set_up_stage> building;
  if (ok) {
    building.emplace(arch, std::string("building Regina ") + release.version +
                               (!trained         ? ""
                                : runner.empty() ? ", profiled"
                                                 : ", profiled under " + runner[0]));
  }
  ok = ok && unpack_interpreter(release, tarballs, work, "linux", &source, error);
  if (ok) {
    std::vector<std::string> flags = {"--sysroot=" + folder.sysroot};
    flags.insert(flags.end(), std::begin(interpreter_flags), std::end(interpreter_flags));
    std::vector<std::string> version = version_flags(release);
    flags.insert(flags.end(), version.begin(), version.end());
    whole_library whole = {
        {"-flto"}, {std::begin(whole_link_flags), std::end(whole_link_flags)}, {"staticld.c"}};
    whole.link.push_back("-flto=" + make_jobs().substr(2));
    if (trained)
      whole.compile.insert(whole.compile.end(), std::begin(profiled_flags),
                           std::end(profiled_flags));
    ok = make_dirs(work + "/objects/regina", error) &&
         make_dirs(work + "/objects/regutil", error) && make_dirs(work + "/lib", error) &&
         make_dirs(work + "/bin", error);
    if (ok && trained) {
      std::vector<std::string> instrumented(std::begin(training_build_flags),
                                            std::end(training_build_flags)),
          link = instrumented;
      link.insert(link.end(), std::begin(training_link_flags), std::end(training_link_flags));
      ok =
          put_file(work + "/training_clock.c", training_clock_source, error) &&
          put_file(work + "/Makefile.training",
                   interpreter_makefile(arch, release, flags, instrumented, nullptr, link),
                   error) &&
          run_step({"make", "-s", make_jobs(), "-C", work, "-f", "Makefile.training", "bin/regina"},
                   "make", "", error) &&
          train_interpreter(arch, runner, work, source, error) && clear_training_build(work, error);
    }
    ok = ok &&
         put_file(work + "/Makefile", interpreter_makefile(arch, release, flags, {}, &whole, {}),
                  error) &&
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
  if (ok) ok = replace_folder(staged, built.dir, old, error);
  if (!work.empty()) remove_tree(work);
  remove_tree(state);
  return ok;
}
