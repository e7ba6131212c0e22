// The standalone interpreter's source: its releases as Debian has them,
// fetched and verified, unpacked and patched; and the makefile rules that
// the set-ups compile it (and the other libraries built from source) with.
#include "targets/interpreter_build.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/record_info.h"
#include "common/text.h"

namespace {

// A row per release whose source Debian's archive has: the release of the
// host's own interpreter, where it is here, is the one standalone
// executables run. Debian 12's 3.6 is served too, and left out: its stems
// with word tails are some 65 times slower and its SysIni cannot read back
// what it wrote (docs/standalone.md, "Which interpreter runs").
const interpreter_release releases[] = {
    {"3.9.5",
     "regina-3.9.5",
     {"regina-rexx", "trixie", "regina-rexx_3.9.5+dfsg1.orig.tar.xz",
      "fa4b269aca72e959b2c991bbbccd516c76d7d2ed1db147707721d1808a045264", "regina-rexx-3.9.5"},
     {"regina-rexx", "trixie", "regina-rexx_3.9.5+dfsg1-0.1.debian.tar.xz",
      "1062ff4bb6eea27d42341d1948dfe547b5f696878954bc892c5bdcf364781a2e", "debian"},
     "25 Jun 2022"},
};

// True as well for an empty prefix; a string shorter than the prefix compares unequal, since
// compare clips the range to what is there.
bool has_prefix(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// An exact match on the version text wins; a host version without a row, such as 3.6, falls back
// to the last row, so the order of the table decides the default.
const interpreter_release &standalone_release(const std::string &host_version) {
  for (const interpreter_release &r : releases) {
    if (host_version == r.version) return r;
  }
  return releases[sizeof releases / sizeof releases[0] - 1];
}

// The inner quotes are part of each value, so that the C code sees string literals; they and the
// spaces in the date survive the shell only if the flags are quoted, as library_rules does with
// make_quoted.
std::vector<std::string> version_flags(const interpreter_release &release) {
  std::string v = release.version;
  size_t a = v.find('.'), b = v.find('.', a + 1);
  // 3.9.5 gives 3, 9 and 5. With no second dot, as in 3.6, b is npos: the minor part then runs to
  // the end (6) and the patch part is 0.
  std::string major = v.substr(0, a), minor = v.substr(a + 1, b - a - 1),
              patch = b == std::string::npos ? "0" : v.substr(b + 1);
  return {"-DREGINA_VERSION_DATE=\"" + std::string(release.version_date) + "\"",
          "-DREGINA_VERSION_MAJOR=\"" + major + "\"", "-DREGINA_VERSION_MINOR=\"" + minor + "\"",
          "-DREGINA_VERSION_RELEASE=\"" + patch + "\"", "-DREGINA_VERSION_SUPP=\"\""};
}

// The pointers lead into the interpreter_patches table, so the caller frees nothing.
std::vector<const interpreter_patch *> patches_for(const interpreter_release &release,
                                                   const std::string &system) {
  std::vector<const interpreter_patch *> found;
  for (size_t i = 0; i < interpreter_patch_count; ++i) {
    const interpreter_patch &p = interpreter_patches[i];
    if (strcmp(p.release, release.patches) == 0 &&
        (has_prefix(p.name, "all-") || has_prefix(p.name, system + "-")))
      found.push_back(&p);
  }
  // unpack_interpreter applies the patches in this order, which is by bytes and not by number:
  // all-10 would come before all-2.
  std::sort(found.begin(), found.end(), [](const interpreter_patch *a, const interpreter_patch *b) {
    return strcmp(a->name, b->name) < 0;
  });
  return found;
}

// Names what the patched source is made from, using the same patch selection as
// unpack_interpreter, so a new archive checksum or an edited patch text changes the result even
// when the names stay the same.
std::string interpreter_inputs(const interpreter_release &release, const std::string &system) {
  std::string s = std::string("interpreter: ") + release.version + " " + release.source.file + " " +
                  release.source.sha256 + " " + release.changes.file + " " +
                  release.changes.sha256 + "\npatches:";
  for (const interpreter_patch *p : patches_for(release, system)) {
    s += std::string(" ") + p->name + " " +
         sha256_hex(std::string(reinterpret_cast<const char *>(p->text), p->size)).substr(0, 16);
  }
  return s + "\n";
}

bool fetch_interpreter(const interpreter_release &release, const std::string &state,
                       const std::string &downloads, std::vector<std::string> *files,
                       std::string *error) {
  // Both entries must exist before their addresses are handed out below. The source goes first and
  // Debian's changes second; if the first fetch fails, the second is not tried.
  files->assign(2, "");
  return fetch_source(state, downloads, release.source, &(*files)[0], error) &&
         fetch_source(state, downloads, release.changes, &(*files)[1], error);
}

// Needs both archives in files, since the patch series is read from the second one's folder. A
// failure can leave work half unpacked or the source partly patched.
bool unpack_interpreter(const interpreter_release &release, const std::vector<std::string> &files,
                        const std::string &work, const std::string &system, std::string *dir,
                        std::string *error) {
  *dir = work + "/" + release.source.folder;
  std::string debian = work + "/" + release.changes.folder;
  for (const std::string &file : files) {
    if (!run_step({"tar", "-xf", file, "-C", work}, "tar", "", error)) return false;
  }
  // Debian's changes, in the order of their series, then ours.
  std::vector<std::pair<std::string, std::string>> steps;
  for (const std::string &name : split_lines(read_small_file(debian + "/patches/series"))) {
    if (name.empty() || name[0] == '#') continue;
    // The name comes from the archive and is joined to a path below, so one like ../x is refused
    // to keep that path directly inside the patches folder.
    if (name.find('/') != std::string::npos || name[0] == '.') {
      *error = "the list of Debian's changes to the interpreter names '" + visible(name) + "'";
      return false;
    }
    steps.push_back({name, debian + "/patches/" + name});
  }
  for (const interpreter_patch *p : patches_for(release, system)) {
    // These patches are held in memory, while the patch tool is given a path, so each is written
    // out beside the unpacked folders first.
    std::string path = work + "/" + p->name;
    if (!put_file(path, std::string(reinterpret_cast<const char *>(p->text), p->size), error))
      return false;
    steps.push_back({p->name, path});
  }
  for (const auto &step : steps) {
    // Each patch builds on the tree the earlier ones left, so the first failure ends the run. The
    // backup option keeps patch from leaving .orig files when a hunk applies inexactly.
    if (!run_step({"patch", "-s", "-p1", "--no-backup-if-mismatch", "-d", *dir, "-i", step.second},
                  "patch", "", error)) {
      *error = "cannot apply " + step.first + " to the interpreter's source: " + *error;
      return false;
    }
  }
  return true;
}

// Quotes a word for a makefile recipe, which is read twice: make turns $$ into $, then the shell
// strips the quotes. A single quote has to close the string, add an escaped quote and reopen it,
// so it's $x becomes 'it'\''s $$x'.
std::string make_quoted(const std::string &word) {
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

// Recurses with dir unchanged and sub growing, so the results are paths relative to dir, such as
// sub/x.c; an empty sub starts at the top.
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
  // library_rules numbers objects by position, so a fixed order keeps the same number for the same
  // file list.
  std::sort(files.begin(), files.end());
  return files;
}

// The all rule has to come before any other rule, because make without a goal builds the first
// one.
std::string makefile_head(const target_arch &arch, const std::string &goals) {
  return "# Generated by bindlet target add " + std::string(arch.name) + "\n" +
         "CC = " + c_compiler_of(arch) + "\nAR = " + arch.triplet + "-ar\n" + "all: " + goals +
         "\n";
}

// Without whole, each object becomes a member of the archive. With it, the sources not listed in
// apart are joined into one object first: for a.c, b.c and c.c with b.c apart, 0.o and 2.o are
// joined, and the archive holds that object and 1.o. The rules create no folders, so lib and
// objects/name must exist before make runs.
std::string library_rules(const std::string &name, const std::string &folder,
                          const std::vector<std::string> &sources,
                          const std::vector<std::string> &flags,
                          const std::vector<std::pair<std::string, std::string>> &file_flags,
                          const whole_library *whole) {
  std::string rules, objects, linked, members;
  for (size_t i = 0; i < sources.size(); ++i) {
    // Numbering by index keeps files of the same name in different folders from sharing an object.
    std::string object = "objects/" + name + "/" + std::to_string(i) + ".o";
    objects += " " + object;
    bool apart = whole == nullptr || std::find(whole->apart.begin(), whole->apart.end(),
                                               sources[i]) != whole->apart.end();
    (apart ? members : linked) += " " + object;
    std::string line = "\tcd " + make_quoted(folder) + " && $(CC)";
    for (const std::string &f : flags) line += " " + make_quoted(f);
    if (!apart) {
      for (const std::string &f : whole->compile) line += " " + make_quoted(f);
    }
    // These come after the general flags, so where the compiler lets the last option win, the one
    // for the file does.
    for (const auto &f : file_flags) {
      if (f.first == sources[i]) line += " " + make_quoted(f.second);
    }
    // The recipe has changed into folder, so the ../ is right only while folder lies one level
    // below where make runs.
    line += " -c " + make_quoted(sources[i]) + " -o ../" + object + "\n";
    rules += object + ":\n" + line;
  }
  std::string archive = "lib/lib" + name + ".a:" + objects + "\n";
  if (whole != nullptr) {
    std::string one = "objects/" + name + ".o", line = "\t$(CC)";
    for (const std::string &f : flags) line += " " + make_quoted(f);
    for (const std::string &f : whole->compile) line += " " + make_quoted(f);
    for (const std::string &f : whole->link) line += " " + make_quoted(f);
    // A relocatable link (-r) leaves references to other libraries open for the final link, and
    // -nostdlib keeps startup files and standard libraries out of the object.
    archive += line + " -r -nostdlib -o " + one + linked + "\n";
    members = " " + one + members;
  }
  return archive + "\t$(AR) rcs $@" + members + "\n" + rules;
}

// Between 1 and 6 jobs: 16 processors give -j6, and the -1 that sysconf returns when it cannot
// tell gives -j1.
std::string make_jobs() {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return "-j" + std::to_string(std::max(1L, std::min(cpus, 6L)));
}
