// The Windows target's system: its sysroot is built from sources, since Debian
// has no Windows build of the REXX interpreter or of libsodium. Their source
// tarballs come from Debian's archive, each checked against its suite's
// signed Sources index and a hash of our own before use; zlib is Debian's
// package for mingw-w64. Executables always link all three in.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "config.h"
#include "targets/interpreter_build.h"
#include "targets/offline.h"
#include "targets/target_setup.h"

namespace {

// The interpreter is the standalone release (interpreter_build.h). The
// tarball of Debian's changes to libsodium carries its fixes since the
// release, and follows the suite.
const interpreter_release &regina_release = standalone_release(BINDLET_HOST_REGINA_VERSION);
// The last field must be the folder that the tarball unpacks to, as the paths of the patches'
// target and of the build start from it. A new release also needs the values in
// sodium_version_fields changed.
const source_tarball sodium_source = {
    "libsodium", "bookworm", "libsodium_1.0.18.orig.tar.gz",
    "d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4", "libsodium-1.0.18"};
// Not among the inputs that expected_inputs lists, so a new revision of these changes does not by
// itself make an existing sysroot anew. The stamp still records the file that was used, under
// "downloaded:". It unpacks to debian, where the patches are read from.
const source_tarball sodium_changes = {"libsodium", "bookworm", "libsodium_1.0.18-1", "", "debian"};
// LZ4, for the launcher's code that reads a tokenized image: its library is
// one file.
const source_tarball lz4_source = {
    "lz4", "bookworm", "lz4_1.9.4.orig.tar.gz",
    "0b0e3aa07c8c063ddf40b082bdf7e37a1562bda40a0ff5272957f3e987e0e54b", "lz4-1.9.4"};
// No include path is needed, as lz4.c takes lz4.h from its own folder.
const char *const lz4_flags[] = {"-O2", "-w", "-DNDEBUG"};

// zlib as Debian builds it for mingw-w64, a package of architecture all.
const char zlib_package[] = "libz-mingw-w64-dev";

// The interpreter's sources as its makefile.win.vc compiles them into a
// static library, single-threaded, and the API (rexxsaa.c, client.c) with it;
// function packages are found in the executable (staticld.c), which holds
// the regutil package's Windows code.
const char *const regina_sources[] = {"funcs.c",
                                      "builtin.c",
                                      "error.c",
                                      "variable.c",
                                      "interprt.c",
                                      "debug.c",
                                      "dbgfuncs.c",
                                      "memory.c",
                                      "parsing.c",
                                      "files.c",
                                      "misc.c",
                                      "unxfuncs.c",
                                      "arxfuncs.c",
                                      "cmsfuncs.c",
                                      "os2funcs.c",
                                      "shell.c",
                                      "rexxext.c",
                                      "stack.c",
                                      "extstack.c",
                                      "tracing.c",
                                      "interp.c",
                                      "cmath.c",
                                      "convert.c",
                                      "strengs.c",
                                      "library.c",
                                      "strmath.c",
                                      "signals.c",
                                      "macros.c",
                                      "envir.c",
                                      "expr.c",
                                      "instore.c",
                                      "rexxbif.c",
                                      "yaccsrc.c",
                                      "lexsrc.c",
                                      "options.c",
                                      "os_win.c",
                                      "wrappers.c",
                                      "mt_notmt.c",
                                      "os_other.c",
                                      "mygetopt.c",
                                      "client.c",
                                      "rexxsaa.c",
                                      "rexx.c",
                                      "contrib/time64.c",
                                      "staticld.c",
                                      "regutil/regfilesys.c",
                                      "regutil/regini.c",
                                      "regutil/regmacrospace.c",
                                      "regutil/regscreen.c",
                                      "regutil/regsem.c",
                                      "regutil/regutil.c",
                                      "regutil/rxsupport.c",
                                      "regutil/random.c",
                                      "regutil/regstem.c",
                                      "regutil/regwin.c",
                                      "regutil/regunicode.c",
                                      "regutil/regcrypt.c",
                                      "regutil/regtrig.c"};
// Their warnings are their authors' business: -w. The release's version
// fields of PARSE VERSION follow (version_flags).
const char *const regina_flags[] = {"-O2",
                                    "-w",
                                    "-DNDEBUG",
                                    "-DWIN32",
                                    "-DHAVE_PROTO",
                                    "-funsigned-char",
                                    "-DREGINA_BITS=64",
                                    "-DREGINA_SINGLE_THREADED",
                                    "-DREGINA_STATIC",
                                    "-DRXSOCKET=5757",
                                    "-DDYNAMIC",
                                    "-DDYNAMIC_STATIC",
                                    "-I.",
                                    "-Icontrib"};
// What one file needs besides: rexx.c is the library's half of the
// interpreter's main, and interprt.c uses the min() of Microsoft's compiler.
// The stream functions' opens, full paths and stats of a file by name
// (_stati64, which mingw-w64 makes _stat64) go to the launcher's hooks for
// data (launcher/memory_files_windows.cc), as the routine search's calls do
// by a patch; a function-like name leaves the struct of the same name alone.
const char *const regina_file_flags[][2] = {
    {"rexx.c", "-DRXLIB"},
    {"interprt.c", "-Dmin(a,b)=((a)<(b)?(a):(b))"},
    {"files.c", "-Dfopen=bindlet_fopen"},
    {"files.c", "-D_fullpath=bindlet_fullpath"},
    {"files.c", "-D_stat64(path,buffer)=bindlet_stat64(path,buffer)"},
    {"staticld.c", "-DHAVE_REXXUTIL_PACKAGE"},
};

// libsodium has no configure script in Debian's source: what it would find
// for mingw-w64 on x86-64 is given here. runtime.c asks for the AVX state.
const char *const sodium_flags[] = {"-O2",
                                    "-w",
                                    "-DNDEBUG",
                                    "-DCONFIGURED=1",
                                    "-DSODIUM_STATIC",
                                    "-DNATIVE_LITTLE_ENDIAN=1",
                                    "-DHAVE_MMINTRIN_H=1",
                                    "-DHAVE_EMMINTRIN_H=1",
                                    "-DHAVE_PMMINTRIN_H=1",
                                    "-DHAVE_TMMINTRIN_H=1",
                                    "-DHAVE_SMMINTRIN_H=1",
                                    "-DHAVE_AVXINTRIN_H=1",
                                    "-DHAVE_AVX2INTRIN_H=1",
                                    "-DHAVE_AVX512FINTRIN_H=1",
                                    "-DHAVE_WMMINTRIN_H=1",
                                    "-DHAVE_RDRAND=1",
                                    "-DHAVE_TI_MODE=1",
                                    "-DHAVE_CPUID=1",
                                    "-DHAVE_INTRIN_H=1",
                                    "-DHAVE__XGETBV=1",
                                    "-Isrc/libsodium/include/sodium",
                                    "-Isrc/libsodium/include"};
// The option lets the compiler accept the intrinsic that reads the AVX state. It is given to this
// file alone, so that the rest of the library is not compiled for processors with XSAVE. The path
// is relative to src/libsodium, which is put before it when the makefile is written.
const char *const sodium_file_flags[][2] = {{"sodium/runtime.c", "-mxsave"}};
// libsodium's version header, which its configure script would write.
const char *const sodium_version_fields[][2] = {{"@VERSION@", "1.0.18"},
                                                {"@SODIUM_LIBRARY_VERSION_MAJOR@", "10"},
                                                {"@SODIUM_LIBRARY_VERSION_MINOR@", "3"},
                                                {"@SODIUM_LIBRARY_MINIMAL_DEF@", ""}};

// What the sysroot is made from, recorded in it: a set-up with other inputs
// makes it anew.
std::string expected_inputs(const target_arch &arch) {
  std::string s = "sources: ";
  s += interpreter_inputs(regina_release, "windows");
  for (const source_tarball *t : {&sodium_source, &lz4_source}) {
    s += std::string(t->file) + " " + t->sha256 + " ";
  }
  s += std::string(zlib_package) + "\ncompiler: " + c_compiler_of(arch) + "\nflags:";
  for (const char *f : regina_flags) s += std::string(" ") + f;
  for (const std::string &f : version_flags(regina_release)) s += " " + f;
  for (const auto &f : regina_file_flags) s += std::string(" ") + f[0] + ":" + f[1];
  s += " |";
  for (const char *f : sodium_flags) s += std::string(" ") + f;
  return s + "\n";
}

}  // namespace

// The tarballs and the zlib package that the sysroot is built from, fetched
// into state/debs (state: a folder for source_apt).
struct windows_downloads {
  std::vector<std::string> regina;
  std::string sodium, changes, lz4;
  std::vector<std::string> zlib_debs;
};

static bool download_windows_sources(const target_arch &arch, const std::string &state,
                                     windows_downloads *d, std::string *error) {
  const std::string debs = state + "/debs";
  set_up_stage stage(arch, fetch_stage("the sources of Regina, libsodium and LZ4, and zlib"));
  std::vector<std::string> download = source_apt(state);
  download.insert(download.end(), {"download", zlib_package});
  bool ok = prepare_source_state(state, error) &&
            fetch_interpreter(regina_release, state, debs, &d->regina, error) &&
            fetch_source(state, debs, sodium_source, &d->sodium, error) &&
            fetch_source(state, debs, sodium_changes, &d->changes, error) &&
            fetch_source(state, debs, lz4_source, &d->lz4, error) &&
            run_apt(download, debs, error) && keep_packages(download, debs, error);
  if (!ok) {
    *error = "cannot download the sources for " + std::string(arch.name) + ": " + *error;
    return false;
  }
  d->zlib_debs = names_in(debs, ".deb");
  if (d->zlib_debs.size() != 1) {
    *error = "apt-get downloaded " + std::to_string(d->zlib_debs.size()) + " packages of 1";
    return false;
  }
  for (const std::string &f : names_in(debs, "")) stage.fetched(debs + "/" + f);
  return true;
}

static bool fetch_windows_downloads(const target_arch &arch, const std::string &state,
                                    std::string *error) {
  windows_downloads d;
  return download_windows_sources(arch, state, &d, error);
}

// A Windows sysroot being made: its downloads, the folder the libraries are
// built in and the sysroot that replaces the old one when complete.
struct windows_build {
  const target_arch &arch;
  const target_folder &folder;
  std::string inputs;  // what the sysroot is made from, the start of its stamp
  std::string state;   // the private package state, with the downloads
  windows_downloads d;
  std::string work, root;
  std::string regina_dir, sodium_dir;
  std::optional<set_up_stage> building;
};

using windows_step = bool (*)(windows_build *b, std::string *error);

static bool fetch_windows_sources(windows_build *b, std::string *error) {
  return download_windows_sources(b->arch, b->state, &b->d, error);
}

static bool make_build_folders(windows_build *b, std::string *error) {
  b->work = make_temp_dir(b->folder.dir + "/.build-", error);
  b->root = make_temp_dir(b->folder.dir + "/sysroot.new-", error);
  b->sodium_dir = b->work + "/" + sodium_source.folder;
  return !b->work.empty() && !b->root.empty();
}

static bool unpack_windows_sources(windows_build *b, std::string *error) {
  b->building.emplace(b->arch, "building Regina, libsodium and LZ4 for Windows");
  const windows_downloads &d = b->d;
  return unpack_interpreter(regina_release, d.regina, b->work, "windows", &b->regina_dir, error) &&
         run_step({"tar", "-xf", d.sodium, "-C", b->work}, "tar", "", error) &&
         run_step({"tar", "-xf", d.changes, "-C", b->work}, "tar", "", error) &&
         run_step({"tar", "-xf", d.lz4, "-C", b->work}, "tar", "", error) &&
         run_step({"dpkg-deb", "-x", b->state + "/debs/" + d.zlib_debs[0], b->work + "/zlib"},
                  "dpkg-deb", "", error);
}

// Debian's fixes to libsodium, in the order of their series.
static bool patch_sodium(windows_build *b, std::string *error) {
  for (const std::string &patch :
       split_lines(read_small_file(b->work + "/debian/patches/series"))) {
    if (patch.empty() || patch[0] == '#') continue;
    if (patch.find('/') != std::string::npos || patch[0] == '.') {
      *error = "the list of Debian's changes to libsodium names '" + visible(patch) + "'";
      return false;
    }
    if (!run_step(
            {"patch", "-s", "-p1", "-d", b->sodium_dir, "-i", b->work + "/debian/patches/" + patch},
            "patch", "", error))
      return false;
  }
  return true;
}

static bool write_sodium_version(windows_build *b, std::string *error) {
  std::string version =
      read_small_file(b->sodium_dir + "/src/libsodium/include/sodium/version.h.in");
  for (const auto &field : sodium_version_fields) {
    for (size_t at = version.find(field[0]); at != std::string::npos; at = version.find(field[0]))
      version.replace(at, strlen(field[0]), field[1]);
  }
  return !version.empty() &&
         put_file(b->sodium_dir + "/src/libsodium/include/sodium/version.h", version, error);
}

static bool build_windows_libraries(windows_build *b, std::string *error) {
  const target_arch &arch = b->arch;
  std::vector<std::string> flags(std::begin(regina_flags), std::end(regina_flags));
  std::vector<std::string> version = version_flags(regina_release);
  flags.insert(flags.end(), version.begin(), version.end());
  std::vector<std::pair<std::string, std::string>> file_flags;
  for (const auto &f : regina_file_flags) file_flags.push_back({f[0], f[1]});
  std::string makefile = makefile_head(arch, "lib/libregina.a lib/libsodium.a lib/liblz4.a");
  makefile +=
      library_rules("regina", regina_release.source.folder,
                    std::vector<std::string>(std::begin(regina_sources), std::end(regina_sources)),
                    flags, file_flags);
  std::vector<std::string> sodium_files;
  for (const std::string &f : c_files_under(b->sodium_dir + "/src/libsodium", ""))
    sodium_files.push_back("src/libsodium/" + f);
  flags.assign(std::begin(sodium_flags), std::end(sodium_flags));
  file_flags.clear();
  for (const auto &f : sodium_file_flags)
    file_flags.push_back({std::string("src/libsodium/") + f[0], f[1]});
  makefile += library_rules("sodium", sodium_source.folder, sodium_files, flags, file_flags);
  makefile +=
      library_rules("lz4", lz4_source.folder, {"lib/lz4.c"},
                    std::vector<std::string>(std::begin(lz4_flags), std::end(lz4_flags)), {});
  const std::string &work = b->work;
  bool ok = make_dirs(work + "/objects/regina", error) &&
            make_dirs(work + "/objects/sodium", error) && make_dirs(work + "/objects/lz4", error) &&
            make_dirs(work + "/lib", error) && put_file(work + "/Makefile", makefile, error) &&
            run_step({"make", "-s", make_jobs(), "-C", work}, "make", "", error);
  if (!ok) *error = "cannot build Regina, libsodium and LZ4 for Windows: " + *error;
  return ok;
}

// The sysroot: the headers and archives, and the licences they come under.
static bool fill_windows_sysroot(windows_build *b, std::string *error) {
  const std::string &work = b->work, &root = b->root, &regina_dir = b->regina_dir,
                    &sodium_dir = b->sodium_dir;
  const std::string lib = root + "/usr/lib/" + b->arch.multiarch;
  const std::string zlib_root = work + "/zlib/usr/" + b->arch.triplet;
  const std::pair<std::string, std::string> moves[] = {
      {work + "/lib/libregina.a", lib + "/libregina.a"},
      {work + "/lib/libsodium.a", lib + "/libsodium.a"},
      {zlib_root + "/lib/libz.a", lib + "/libz.a"},
      {work + "/lib/liblz4.a", lib + "/liblz4.a"},
      {work + "/" + lz4_source.folder + "/lib/lz4.h", root + "/usr/include/lz4.h"},
      {work + "/" + lz4_source.folder + "/lib/LICENSE", root + "/usr/share/doc/lz4/LICENSE"},
      {regina_dir + "/rexxsaa.h", root + "/usr/include/rexxsaa.h"},
      {sodium_dir + "/src/libsodium/include/sodium.h", root + "/usr/include/sodium.h"},
      {sodium_dir + "/src/libsodium/include/sodium", root + "/usr/include/sodium"},
      {zlib_root + "/include/zlib.h", root + "/usr/include/zlib.h"},
      {zlib_root + "/include/zconf.h", root + "/usr/include/zconf.h"},
      {regina_dir + "/COPYING-LIB", root + "/usr/share/doc/regina-rexx/COPYING-LIB"},
      {sodium_dir + "/LICENSE", root + "/usr/share/doc/libsodium/LICENSE"},
      {work + "/zlib/usr/share/doc/" + zlib_package + "/copyright",
       root + "/usr/share/doc/zlib/copyright"},
  };
  for (const auto &m : moves) {
    if (!make_dirs(dir_name(m.second), error)) return false;
    if (rename(m.first.c_str(), m.second.c_str()) != 0) {
      *error = "cannot move '" + m.first + "' into the sysroot: " + strerror(errno);
      return false;
    }
  }
  return true;
}

static bool write_windows_stamp(windows_build *b, std::string *error) {
  const windows_downloads &d = b->d;
  std::string stamp = b->inputs + "downloaded:\n" + base_name(d.regina[0]) + "\n" +
                      base_name(d.regina[1]) + "\n" + base_name(d.sodium) + "\n" +
                      base_name(d.changes) + "\n" + base_name(d.lz4) + "\n" + d.zlib_debs[0] + "\n";
  return put_file(b->root + "/" + packages_stamp, stamp, error);
}

static bool install_windows_sysroot(windows_build *b, std::string *error) {
  if (!install_sysroot(b->folder, b->root, error)) return false;
  b->root.clear();
  return true;
}

static const windows_step windows_steps[] = {
    fetch_windows_sources, make_build_folders,   unpack_windows_sources,
    patch_sodium,          write_sodium_version, build_windows_libraries,
    fill_windows_sysroot,  write_windows_stamp,  install_windows_sysroot,
};

static bool make_windows_sysroot(const target_arch &arch, const target_folder &folder,
                                 std::string *error) {
  windows_build b{arch, folder, expected_inputs(arch), "", {}, "", "", "", "", std::nullopt};
  if (read_small_file(folder.sysroot + "/" + packages_stamp).rfind(b.inputs, 0) == 0) return true;
  b.state = make_temp_dir(download_stem(folder), error);
  if (b.state.empty()) return false;
  bool ok = true;
  for (windows_step step : windows_steps) {
    if (!(ok = step(&b, error))) break;
  }
  if (!b.root.empty()) remove_tree(b.root);
  if (!b.work.empty()) remove_tree(b.work);
  remove_tree(b.state);
  return ok;
}

// The flag and its folder are two separate arguments. The sysroot holds only the headers of the
// added libraries, not those of the C library, so its folder is added to the compiler's own search
// path instead of replacing it as --sysroot would. With -isystem, warnings inside these headers
// are also kept quiet.
static std::vector<std::string> windows_sysroot_flags(const target_folder &folder) {
  return {"-isystem", folder.sysroot + "/usr/include"};
}

static std::string windows_toolchain_lines(const target_arch &arch, const target_folder &folder) {
  return std::string("set(CMAKE_SYSTEM_NAME Windows)\n") + "set(CMAKE_SYSTEM_PROCESSOR " +
         arch.processor +
         ")\n"
         "set(CMAKE_C_COMPILER " +
         c_compiler_of(arch) +
         ")\n"
         "set(CMAKE_CXX_COMPILER " +
         compiler_of(arch) +
         ")\n"
         "set(CMAKE_RC_COMPILER " +
         arch.triplet +
         "-windres)\n"
         "set(CMAKE_FIND_ROOT_PATH /usr/" +
         arch.triplet + " " + cmake_quoted(folder.sysroot) +
         ")\n"
         "include_directories(SYSTEM " +
         cmake_quoted(folder.sysroot + "/usr/include") + ")\n" +
         toolchain_target_lines(arch, folder) +
         "find_program(BINDLET_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)\n"
         "if(BINDLET_WINE)\n"
         "  set(CMAKE_CROSSCOMPILING_EMULATOR ${BINDLET_WINE})\n"
         "endif()\n";
}

// The launcher includes libsodium's header for its archive, not its DLL;
// executables link the C++ runtime and winpthreads in too, and what
// BINDLET_WINDOWS_SYSTEM_LINK_FLAGS says (the top CMakeLists.txt).
const target_system windows_system = {"Windows",
                                      ".exe",
                                      true,
                                      make_windows_sysroot,
                                      windows_sysroot_flags,
                                      windows_toolchain_lines,
                                      {"-DSODIUM_STATIC"},
                                      split_words(BINDLET_WINDOWS_SYSTEM_LINK_FLAGS),
                                      true,
                                      nullptr,
                                      fetch_windows_downloads};
