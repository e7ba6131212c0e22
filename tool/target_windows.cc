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

#include "files.h"
#include "messages.h"
#include "record_info.h"
#include "target_setup.h"

namespace {

// Debian's archive and the key its releases are signed with.
const char mirror[] = "http://deb.debian.org/debian";
const char keyring[] = "/usr/share/keyrings/debian-archive-keyring.gpg";
// apt's downloader, which checks a file's hash as it fetches it.
const char apt_helper[] = "/usr/lib/apt/apt-helper";

// A source tarball of Debian's archive that a set-up builds from.
struct source_tarball {
  const char *package;  // the source package
  const char *suite;    // the suite whose Sources index lists the file
  const char *file;     // the file's name in the archive
  const char *sha256;   // its hash, as measured here; "" to take the index's
  const char *folder;   // the folder it unpacks into
};

// Regina 3.9.5 has Windows support of its own; Debian 12's 3.6 is no longer
// in the archive as source. The tarball of Debian's changes to libsodium
// carries its fixes since the release, and follows the suite.
const source_tarball regina_source = {
    "regina-rexx", "trixie", "regina-rexx_3.9.5+dfsg1.orig.tar.xz",
    "fa4b269aca72e959b2c991bbbccd516c76d7d2ed1db147707721d1808a045264", "regina-rexx-3.9.5"};
const source_tarball sodium_source = {
    "libsodium", "bookworm", "libsodium_1.0.18.orig.tar.gz",
    "d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4", "libsodium-1.0.18"};
const source_tarball sodium_changes = {"libsodium", "bookworm", "libsodium_1.0.18-1", "", "debian"};
// LZ4, for the launcher's code that reads a tokenized image: its library is
// one file.
const source_tarball lz4_source = {
    "lz4", "bookworm", "lz4_1.9.4.orig.tar.gz",
    "0b0e3aa07c8c063ddf40b082bdf7e37a1562bda40a0ff5272957f3e987e0e54b", "lz4-1.9.4"};
const char *const lz4_flags[] = {"-O2", "-w", "-DNDEBUG"};

// zlib as Debian builds it for mingw-w64, a package of architecture all.
const char zlib_package[] = "libz-mingw-w64-dev";

// The interpreter's sources as its makefile.win.vc compiles them into a
// static library, single-threaded, and the API (rexxsaa.c, client.c) with it.
const char *const regina_sources[] = {
    "funcs.c",    "builtin.c",       "error.c",    "variable.c", "interprt.c", "debug.c",
    "dbgfuncs.c", "memory.c",        "parsing.c",  "files.c",    "misc.c",     "unxfuncs.c",
    "arxfuncs.c", "cmsfuncs.c",      "os2funcs.c", "shell.c",    "rexxext.c",  "stack.c",
    "extstack.c", "tracing.c",       "interp.c",   "cmath.c",    "convert.c",  "strengs.c",
    "library.c",  "strmath.c",       "signals.c",  "macros.c",   "envir.c",    "expr.c",
    "instore.c",  "rexxbif.c",       "yaccsrc.c",  "lexsrc.c",   "options.c",  "os_win.c",
    "wrappers.c", "mt_notmt.c",      "os_other.c", "mygetopt.c", "client.c",   "rexxsaa.c",
    "rexx.c",     "contrib/time64.c"};
// Their warnings are their authors' business: -w.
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
                                    "-DREGINA_VERSION_DATE=\"25 Jun 2022\"",
                                    "-DREGINA_VERSION_MAJOR=\"3\"",
                                    "-DREGINA_VERSION_MINOR=\"9\"",
                                    "-DREGINA_VERSION_RELEASE=\"5\"",
                                    "-DREGINA_VERSION_SUPP=\"\"",
                                    "-I.",
                                    "-Icontrib"};
// What one file needs besides: rexx.c is the library's half of the
// interpreter's main, and interprt.c uses the min() of Microsoft's compiler.
// The routine search's reads of the environment, its opens and its full
// paths go to the launcher's hooks (launcher/memory_files_windows.cc).
const char *const regina_file_flags[][2] = {
    {"rexx.c", "-DRXLIB"},
    {"interprt.c", "-Dmin(a,b)=((a)<(b)?(a):(b))"},
    {"rexxext.c", "-DGetEnvironmentVariableA=bindlet_GetEnvironmentVariableA"},
    {"files.c", "-Dfopen=bindlet_fopen"},
    {"files.c", "-D_fullpath=bindlet_fullpath"},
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
const char *const sodium_file_flags[][2] = {{"sodium/runtime.c", "-mxsave"}};
// libsodium's version header, which its configure script would write.
const char *const sodium_version_fields[][2] = {{"@VERSION@", "1.0.18"},
                                                {"@SODIUM_LIBRARY_VERSION_MAJOR@", "10"},
                                                {"@SODIUM_LIBRARY_VERSION_MINOR@", "3"},
                                                {"@SODIUM_LIBRARY_MINIMAL_DEF@", ""}};

// A change to Regina's sources: its API header declares the functions
// imported from its DLL even when they are linked in from the archive.
const char rexxsaa_import[] = "#  define EXTNAME(n) __declspec(dllimport)\n";
const char rexxsaa_linked[] = "#  define EXTNAME(n)\n";

}  // namespace

// The other changes, one a patch file (patches/regina-3.9.5/windows-*.patch,
// embedded by tool/embed_patches.cmake), applied in the order of their names;
// a null name ends the table.
struct windows_patch {
  const char *name;
  const unsigned char *text;
  size_t size;
};
extern const windows_patch windows_patches[];

namespace {

std::string text_of(const windows_patch &p) {
  return std::string(reinterpret_cast<const char *>(p.text), p.size);
}

std::string c_compiler_of(const target_arch &arch) {
  return std::string(arch.triplet) + "-gcc" + arch.compiler_suffix;
}

// What the sysroot is made from, recorded in it: a set-up with other inputs
// makes it anew.
std::string expected_inputs(const target_arch &arch) {
  std::string s = "sources: ";
  for (const source_tarball *t : {&regina_source, &sodium_source, &lz4_source}) {
    s += std::string(t->file) + " " + t->sha256 + " ";
  }
  s += std::string(zlib_package) + "\ncompiler: " + c_compiler_of(arch) + "\nflags:";
  for (const char *f : regina_flags) s += std::string(" ") + f;
  for (const auto &f : regina_file_flags) s += std::string(" ") + f[0] + ":" + f[1];
  s += " |";
  for (const char *f : sodium_flags) s += std::string(" ") + f;
  s += "\npatches:";
  for (const windows_patch *p = windows_patches; p->name != nullptr; ++p)
    s += std::string(" ") + p->name + " " + sha256_hex(text_of(*p)).substr(0, 16);
  return s + "\n";
}

// apt with a state of its own in state, reading only the sources list there.
std::vector<std::string> windows_apt(const std::string &state) {
  return {"apt-get", "-qq",
          "-o",      "Dir::State::Lists=" + state + "/lists",
          "-o",      "Dir::Cache=" + state + "/cache",
          "-o",      "Dir::State::Status=/dev/null",
          "-o",      "Dir::Etc::SourceList=" + state + "/sources.list",
          "-o",      "Dir::Etc::SourceParts=" + state + "/sources.list.d",
          "-o",      "APT::Architecture=amd64",
          "-o",      "APT::Architectures::=amd64",
          "-o",      "Acquire::Languages=none",
          "-o",      "APT::Get::AllowUnauthenticated=false",
          "-o",      "Acquire::AllowInsecureRepositories=false",
          "-o",      "Acquire::AllowDowngradeToInsecureRepositories=false"};
}

std::string sources_list() {
  std::string options = std::string(" [signed-by=") + keyring + "] " + mirror + " ";
  return "deb" + options + "bookworm main\n" + "deb-src" + options + "bookworm main\n" + "deb-src" +
         options + "trixie main\n";
}

// The lines of text, without their ends.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lowercase hexadecimal SHA-256 of a file; "" when it cannot be read.
std::string sha256_of(const std::string &path) {
  std::string data, error;
  if (!read_file(path, 64 << 20, &data, &error)) return "";
  return sha256_hex(data);
}

// Fetches the tarball into dir: its address and hash from the suite's signed
// Sources index, which must agree with ours. A file whose hash differs is
// refused, and removed. *path receives its path.
bool fetch_source(const std::string &state, const std::string &dir, const source_tarball &t,
                  std::string *path, std::string *error) {
  std::vector<std::string> cmd = windows_apt(state);
  cmd.insert(cmd.end(), {"source", "--print-uris", std::string(t.package) + "/" + t.suite});
  std::string listing_file = state + "/uris";
  if (!run_step(cmd, "the package tool", "", error, listing_file)) {
    *error =
        "cannot find the source of " + std::string(t.package) + " in " + t.suite + ": " + *error;
    return false;
  }
  // Lines of the form: 'URI' NAME SIZE SHA256:HASH. A tarball named by its
  // prefix ("libsodium_1.0.18-1") is the revision's .debian.tar.
  std::string uri, name, hash;
  for (const std::string &line : split_lines(read_small_file(listing_file))) {
    if (line.empty() || line[0] != '\'') continue;
    size_t end = line.find('\'', 1);
    if (end == std::string::npos) continue;
    std::vector<std::string> words;
    size_t at = end + 1;
    while (at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      size_t start = at;
      while (at < line.size() && line[at] != ' ') ++at;
      if (at > start) words.push_back(line.substr(start, at - start));
    }
    if (words.size() < 3 || words[2].compare(0, 7, "SHA256:") != 0) continue;
    bool wanted = t.sha256[0] != '\0' ? words[0] == t.file
                                      : words[0].compare(0, strlen(t.file), t.file) == 0 &&
                                            words[0].find(".debian.tar.") != std::string::npos;
    if (!wanted) continue;
    uri = line.substr(1, end - 1);
    name = words[0];
    hash = words[2].substr(7);
  }
  if (uri.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    *error = "the signed index of " + std::string(t.suite) + " does not list " + t.file;
    return false;
  }
  if (t.sha256[0] != '\0' && hash != t.sha256) {
    *error = "the signed index of " + std::string(t.suite) + " gives " + name +
             " another hash than bindlet's (" + hash + ", not " + t.sha256 + ")";
    return false;
  }
  *path = dir + "/" + name;
  if (!run_step({apt_helper, "download-file", uri, *path, "SHA256:" + hash}, "apt's downloader", "",
                error)) {
    unlink(path->c_str());
    *error = "cannot download " + uri + ": " + *error;
    return false;
  }
  std::string got = sha256_of(*path);
  if (got != hash) {
    unlink(path->c_str());
    *error = "the download of " + uri + " does not have the hash that the signed index gives (" +
             (got.empty() ? std::string("unreadable") : got) + ", not " + hash + ")";
    return false;
  }
  return true;
}

// Replaces the one occurrence of from in the file by to; false with the
// reason when the file does not hold it once.
bool edit_file(const std::string &path, const std::string &from, const std::string &to,
               std::string *error) {
  std::string text, read_error;
  if (!read_file(path, 16 << 20, &text, &read_error)) {
    *error = "cannot read '" + path + "': " + read_error;
    return false;
  }
  size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    *error = "'" + path + "' is not the source that bindlet knows: it does not hold '" +
             visible(from) + "' once";
    return false;
  }
  text.replace(at, from.size(), to);
  return put_file(path, text, error);
}

// word for the shell of a makefile's recipe, with make's own "$" doubled.
std::string quoted(const std::string &word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') {
      q += "'\\''";
    } else if (c == '$') {
      q += "$$";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// The C files under dir, relative to it, sorted.
std::vector<std::string> c_files_under(const std::string &dir, const std::string &sub) {
  std::vector<std::string> files;
  for (const std::string &n : names_in(dir + "/" + sub, "")) {
    std::string rel = sub.empty() ? n : sub + "/" + n;
    if (is_dir(dir + "/" + rel)) {
      std::vector<std::string> inner = c_files_under(dir, rel);
      files.insert(files.end(), inner.begin(), inner.end());
    } else if (n.size() > 2 && n.compare(n.size() - 2, 2, ".c") == 0) {
      files.push_back(rel);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A makefile's rules that compile the sources (relative to folder) into
// objects/name/ and archive them as lib/libname.a. Every path in it is
// relative: the folder of the targets may have any name, and the objects,
// compiled without debugging information, hold no path of this machine.
std::string library_rules(const std::string &name, const std::string &folder,
                          const std::vector<std::string> &sources,
                          const std::vector<std::string> &flags,
                          const std::vector<std::pair<std::string, std::string>> &file_flags) {
  std::string rules, objects;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string object = "objects/" + name + "/" + std::to_string(i) + ".o";
    objects += " " + object;
    std::string line = "\tcd " + quoted(folder) + " && $(CC)";
    for (const std::string &f : flags) line += " " + quoted(f);
    for (const auto &f : file_flags) {
      if (f.first == sources[i]) line += " " + quoted(f.second);
    }
    line += " -c " + quoted(sources[i]) + " -o ../" + object + "\n";
    rules += object + ":\n" + line;
  }
  return "lib/lib" + name + ".a:" + objects + "\n\t$(AR) rcs $@" + objects + "\n" + rules;
}

}  // namespace

static bool make_windows_sysroot(const target_arch &arch, const target_folder &folder,
                                 std::string *error) {
  std::string inputs = expected_inputs(arch);
  if (read_small_file(folder.sysroot + "/" + packages_stamp).rfind(inputs, 0) == 0) return true;
  std::string state = make_temp_dir(download_stem(folder), error);
  if (state.empty()) return false;
  std::string debs = state + "/debs";
  std::string work, root;
  std::string regina, sodium, changes, lz4;
  bool ok = prepare_download_folder(state, error) && make_dirs(state + "/sources.list.d", error) &&
            put_file(state + "/sources.list", sources_list(), error);
  if (ok) {
    note(arch, "downloading the sources of Regina, libsodium and LZ4, and zlib, from Debian");
    std::vector<std::string> update = windows_apt(state);
    update.push_back("update");
    std::vector<std::string> download = windows_apt(state);
    download.insert(download.end(), {"download", zlib_package});
    ok = run_step(update, "the package tool", "", error) &&
         fetch_source(state, debs, regina_source, &regina, error) &&
         fetch_source(state, debs, sodium_source, &sodium, error) &&
         fetch_source(state, debs, sodium_changes, &changes, error) &&
         fetch_source(state, debs, lz4_source, &lz4, error) &&
         run_step(download, "the package tool", debs, error);
    if (!ok) *error = "cannot download the sources for " + std::string(arch.name) + ": " + *error;
  }
  std::vector<std::string> zlib_debs;
  if (ok) {
    zlib_debs = names_in(debs, ".deb");
    if (zlib_debs.size() != 1) {
      *error = "apt-get downloaded " + std::to_string(zlib_debs.size()) + " packages of 1";
      ok = false;
    }
  }
  if (ok) {
    work = make_temp_dir(folder.dir + "/.build-", error);
    root = make_temp_dir(folder.dir + "/sysroot.new-", error);
    ok = !work.empty() && !root.empty();
  }
  const std::string regina_dir = work + "/" + regina_source.folder;
  const std::string sodium_dir = work + "/" + sodium_source.folder;
  if (ok) {
    note(arch, "building Regina, libsodium and LZ4 for Windows");
    ok = run_step({"tar", "-xf", regina, "-C", work}, "tar", "", error) &&
         run_step({"tar", "-xf", sodium, "-C", work}, "tar", "", error) &&
         run_step({"tar", "-xf", changes, "-C", work}, "tar", "", error) &&
         run_step({"tar", "-xf", lz4, "-C", work}, "tar", "", error) &&
         run_step({"dpkg-deb", "-x", debs + "/" + zlib_debs[0], work + "/zlib"}, "dpkg-deb", "",
                  error);
  }
  // Debian's fixes to libsodium, in the order of their series.
  for (const std::string &patch : ok ? split_lines(read_small_file(work + "/debian/patches/series"))
                                     : std::vector<std::string>()) {
    if (patch.empty() || patch[0] == '#') continue;
    if (patch.find('/') != std::string::npos || patch[0] == '.') {
      *error = "the list of Debian's changes to libsodium names '" + visible(patch) + "'";
      ok = false;
      break;
    }
    if (!run_step({"patch", "-s", "-p1", "-d", sodium_dir, "-i", work + "/debian/patches/" + patch},
                  "patch", "", error)) {
      ok = false;
      break;
    }
  }
  for (const windows_patch *p = windows_patches; ok && p->name != nullptr; ++p) {
    std::string path = work + "/" + p->name;
    ok = put_file(path, text_of(*p), error) &&
         run_step({"patch", "-s", "-p1", "--no-backup-if-mismatch", "-d", regina_dir, "-i", path},
                  "patch", "", error);
    if (!ok) *error = "cannot apply " + std::string(p->name) + " to Regina's source: " + *error;
  }
  if (ok) {
    std::string version =
        read_small_file(sodium_dir + "/src/libsodium/include/sodium/version.h.in");
    for (const auto &field : sodium_version_fields) {
      for (size_t at = version.find(field[0]); at != std::string::npos; at = version.find(field[0]))
        version.replace(at, strlen(field[0]), field[1]);
    }
    ok = !version.empty() &&
         put_file(sodium_dir + "/src/libsodium/include/sodium/version.h", version, error) &&
         edit_file(regina_dir + "/rexxsaa.h", rexxsaa_import, rexxsaa_linked, error);
  }
  if (ok) {
    std::vector<std::string> flags(std::begin(regina_flags), std::end(regina_flags));
    std::vector<std::pair<std::string, std::string>> file_flags;
    for (const auto &f : regina_file_flags) file_flags.push_back({f[0], f[1]});
    std::string makefile = "# Generated by bindlet target add " + std::string(arch.name) + "\n" +
                           "CC = " + c_compiler_of(arch) + "\nAR = " + arch.triplet + "-ar\n" +
                           "all: lib/libregina.a lib/libsodium.a lib/liblz4.a\n";
    makefile += library_rules(
        "regina", regina_source.folder,
        std::vector<std::string>(std::begin(regina_sources), std::end(regina_sources)), flags,
        file_flags);
    std::vector<std::string> sodium_files;
    for (const std::string &f : c_files_under(sodium_dir + "/src/libsodium", ""))
      sodium_files.push_back("src/libsodium/" + f);
    flags.assign(std::begin(sodium_flags), std::end(sodium_flags));
    file_flags.clear();
    for (const auto &f : sodium_file_flags)
      file_flags.push_back({std::string("src/libsodium/") + f[0], f[1]});
    makefile += library_rules("sodium", sodium_source.folder, sodium_files, flags, file_flags);
    makefile += library_rules("lz4", lz4_source.folder, {"lib/lz4.c"},
                              std::vector<std::string>(std::begin(lz4_flags), std::end(lz4_flags)),
                              {});
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::string jobs = std::to_string(std::max(1L, std::min(cpus, 6L)));
    ok = make_dirs(work + "/objects/regina", error) && make_dirs(work + "/objects/sodium", error) &&
         make_dirs(work + "/objects/lz4", error) &&
         make_dirs(work + "/lib", error) && put_file(work + "/Makefile", makefile, error) &&
         run_step({"make", "-s", "-j" + jobs, "-C", work}, "make", "", error);
    if (!ok) *error = "cannot build Regina, libsodium and LZ4 for Windows: " + *error;
  }
  // The sysroot: the headers and archives, and the licences they come under.
  const std::string lib = root + "/usr/lib/" + arch.multiarch;
  const std::string zlib_root = work + "/zlib/usr/" + arch.triplet;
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
    if (!ok) break;
    ok = make_dirs(dir_name(m.second), error);
    if (ok && rename(m.first.c_str(), m.second.c_str()) != 0) {
      *error = "cannot move '" + m.first + "' into the sysroot: " + strerror(errno);
      ok = false;
    }
  }
  if (ok) {
    std::string stamp = inputs + "downloaded:\n" + base_name(regina) + "\n" + base_name(sodium) +
                        "\n" + base_name(changes) + "\n" + base_name(lz4) + "\n" + zlib_debs[0] +
                        "\n";
    ok = put_file(root + "/" + packages_stamp, stamp, error);
  }
  if (ok) {
    ok = install_sysroot(folder, root, error);
    if (ok) root.clear();
  }
  if (!root.empty()) remove_tree(root);
  if (!work.empty()) remove_tree(work);
  remove_tree(state);
  return ok;
}

static std::vector<std::string> windows_sysroot_flags(const target_folder &folder) {
  return {"-isystem", folder.sysroot + "/usr/include"};
}

static std::string windows_toolchain_lines(const target_arch &arch, const target_folder &folder) {
  std::string compiler = std::string(arch.triplet) + "-g++" + arch.compiler_suffix;
  return std::string("set(CMAKE_SYSTEM_NAME Windows)\n") + "set(CMAKE_SYSTEM_PROCESSOR " +
         arch.processor +
         ")\n"
         "set(CMAKE_C_COMPILER " +
         c_compiler_of(arch) +
         ")\n"
         "set(CMAKE_CXX_COMPILER " +
         compiler +
         ")\n"
         "set(CMAKE_RC_COMPILER " +
         arch.triplet +
         "-windres)\n"
         "set(CMAKE_FIND_ROOT_PATH /usr/" +
         arch.triplet + " " + cmake_quoted(folder.sysroot) +
         ")\n"
         "include_directories(SYSTEM " +
         cmake_quoted(folder.sysroot + "/usr/include") +
         ")\n"
         "set(BINDLET_TARGET_ARCH " +
         arch.name +
         ")\n"
         "set(BINDLET_TARGET_DIR " +
         cmake_quoted(folder.dir) +
         ")\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n"
         "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n"
         "find_program(BINDLET_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)\n"
         "if(BINDLET_WINE)\n"
         "  set(CMAKE_CROSSCOMPILING_EMULATOR ${BINDLET_WINE})\n"
         "endif()\n";
}

// The launcher includes libsodium's header for its archive, not its DLL;
// executables link the C++ runtime and winpthreads in too, the hooks that
// the interpreter's files.c and rexxext.c call, and Winsock, which the
// interpreter uses. Their stack is Linux's 8 MiB, not the linker's 2 MiB:
// the interpreter recurses on it as deep as the program's calls nest.
const target_system windows_system = {
    "Windows",
    ".exe",
    true,
    make_windows_sysroot,
    windows_sysroot_flags,
    windows_toolchain_lines,
    {"-DSODIUM_STATIC"},
    {"-static", "-Wl,-u,bindlet_memory_files_windows", "-Wl,--stack,8388608", "-lws2_32"},
    true};
