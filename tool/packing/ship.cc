// The folder of build --ship (ship.h): notices from the Debian copyright
// files of the set-up and of this machine, and the relink kit, whose script
// runs the build's own link command on the kit's copies of what it linked.
#include "packing/ship.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "common/child_process.h"
#include "common/files.h"
#include "common/text.h"
#include "config.h"
#include "targets/interpreter_build.h"
#include "version.h"

// Writes the folder that goes along with a packed executable: its notices and licence texts and,
// when an LGPL part is linked from a set-up, a kit to relink it. A caller readies the folder with
// prepare_ship_folder, puts what the link read into link_trace, then calls write_ship_folder,
// which writes the marker and the notices before it chooses between a kit and a short README. For
// a kit, the linker's trace is sorted into files copied from the set-up and files outside it;
// relink.sh and SOURCES.txt then build on that split. Failures return false with the reason in
// *error, and leave what was already written.
extern const char bindlet_licence_text[];

namespace {

// Marks a folder as written by --ship, which may then empty it.
const char ship_marker[] = ".bindlet-ship";

// Every name in dir but "." and "..", dot-files too; false when it cannot be read.
bool entries_of(const std::string &dir, std::vector<std::string> *names) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  }
  closedir(d);
  return true;
}

// Resolves symbolic links and dots, so that paths can be compared by their first characters. A
// path that does not exist gives "", which copy_linked_files takes as a file to pass over. The
// buffer comes from realpath itself and is freed here once copied.
std::string real_path(const std::string &path) {
  char *resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string s = resolved;
  free(resolved);
  return s;
}

// Makes the target's parent folders first, so callers may pass nested paths such as lib/ or
// include/ below a folder that has neither yet. Only the content is carried over, read whole into
// memory.
bool copy_into(const std::string &from, const std::string &to, std::string *error) {
  std::string data;
  if (!read_file(from, UINT64_MAX, &data, error)) {
    *error = "cannot read '" + from + "': " + *error;
    return false;
  }
  return make_dirs(dir_name(to), error) && put_file(to, data, error);
}

// The Debian copyright file of the first of packages (blank-separated) that
// the sysroot (when not "") or this machine has; "" when none has one.
std::string copyright_file(const std::string &packages, const std::string &sysroot) {
  // The sysroot first, then this machine's own "/usr/share/doc".
  std::vector<std::string> roots = {std::string()};
  // With a sysroot the order is sysroot, then machine. The empty root gives plain
  // "/usr/share/doc/...". The loop below tries both roots for one package before it goes on to the
  // next, so an earlier package on this machine wins over a later one in the sysroot.
  if (!sysroot.empty()) roots.insert(roots.begin(), sysroot);
  for (const std::string &package : split_words(packages)) {
    for (const std::string &root : roots) {
      std::string path = root + "/usr/share/doc/" + package + "/copyright";
      if (is_file(path)) return path;
    }
  }
  return "";
}

// The licence texts that a Debian copyright file refers to:
// /usr/share/common-licenses/NAME.
void add_common_licences(const std::string &notice, std::set<std::string> *names) {
  static const char place[] = "/usr/share/common-licenses/";
  for (size_t at = notice.find(place); at != std::string::npos; at = notice.find(place, at + 1)) {
    // sizeof counts the closing NUL, hence the -1: start is the first character after the last
    // slash. For "/usr/share/common-licenses/LGPL-2.1." the scan takes "LGPL-2.1.", since a dot
    // may be part of a name, and the loop after it drops the last dot to leave "LGPL-2.1".
    size_t start = at + sizeof place - 1, end = start;
    while (end < notice.size() && (isalnum(static_cast<unsigned char>(notice[end])) ||
                                   strchr(".+-_", notice[end]) != nullptr))
      ++end;
    // A sentence may end on the name.
    while (end > start && notice[end - 1] == '.') --end;
    // A bare mention of the folder gives an empty name and is skipped. The set keeps a licence
    // that several notices name to one copy.
    if (end > start) names->insert(notice.substr(start, end - start));
  }
}

// The part's notice, and where it comes from; false when none is found.
bool notice_of(const ship_request &r, const linked_part &part, std::string *notice,
               std::string *from) {
  // A part with no packages is bindlet's own code, whose licence text is compiled in, so no file
  // is looked up for it.
  if (part.packages[0] == '\0') {
    *notice = bindlet_licence_text;
    *from = "bindlet's LICENSE";
    return true;
  }
  std::string path = copyright_file(part.packages, r.sysroot);
  if (path.empty()) return false;
  *notice = read_small_file(path);
  *from = path;
  // The interpreter built by the set-up carries its licence's text.
  if (strcmp(part.id, "regina") == 0 && !r.set_up.empty()) {
    // The first of the two places that has the text is used and the loop stops there, so the
    // notice does not carry it twice.
    for (const std::string &text : {r.set_up + "/interpreter/COPYING-LIB",
                                    r.sysroot + "/usr/share/doc/regina-rexx/COPYING-LIB"}) {
      if (is_file(text)) {
        *notice += "\n" + read_small_file(text);
        *from += " and " + text;
        break;
      }
    }
  }
  return !notice->empty();
}

// One pass over the parts builds both the short list and the full texts, so the two have the same
// order. NOTICES.txt is put together last, because its head must also name the licence texts that
// could not be copied.
bool write_notices(const ship_request &r, std::string *error) {
  std::string list, texts;
  std::set<std::string> licences;
  for (const linked_part *part : r.parts) {
    std::string notice, from;
    if (!notice_of(r, *part, &notice, &from)) {
      *error = std::string("cannot find the notice of ") + part->name +
               ": no copyright file of the packages " + part->packages + " in '" +
               (r.sysroot.empty() ? std::string() : r.sysroot + "/usr/share/doc' or '") +
               "/usr/share/doc'";
      return false;
    }
    list += std::string("- ") + part->name + ": " + part->licence + "\n";
    texts += std::string("\n======== ") + part->name + " (" + part->licence + "), from " + from +
             " ========\n\n" + notice;
    // Ends the notice with a line break, so that the next part's heading starts on a line of its
    // own.
    if (!notice.empty() && notice.back() != '\n') texts += "\n";
    add_common_licences(notice, &licences);
  }
  // A licence text that this machine lacks does not fail the build: its name goes into the head of
  // NOTICES.txt. One that exists but cannot be copied does fail it.
  std::string missing;
  for (const std::string &name : licences) {
    std::string path = "/usr/share/common-licenses/" + name;
    if (!is_file(path)) {
      missing += " " + name;
      continue;
    }
    if (!copy_into(path, r.dir + "/licences/" + name, error)) return false;
  }
  std::string head =
      r.executable + " holds, besides its program, these parts, each under its own licence:\n\n" +
      list +
      "\nEach part's notice follows, as its Debian copyright file has it; the licence "
      "texts that\nthe notices name are in licences/.\n";
  if (!missing.empty()) head += "Not on the machine that built it:" + missing + ".\n";
  return put_file(r.dir + "/NOTICES.txt", head + texts, error);
}

// A trace line's file: "path" or "archive(member)".
std::string traced_file(std::string line) {
  // Line ends and blanks go first, since the test for an archive member looks at the very last
  // character. "/s/lib/libregina.a(client.o)" becomes "/s/lib/libregina.a"; a line whose only "("
  // is its first character is left whole, as nothing would remain of it.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  if (!line.empty() && line.back() == ')') {
    size_t open = line.rfind('(');
    if (open != std::string::npos && open > 0) line.resize(open);
  }
  return line;
}

// How copy_linked_files sorts what the link read. The launcher's headers go straight into include/
// and are in neither list.
struct linked_files {
  std::vector<std::string> kit;      // copied, relative to the set-up's folder
  std::vector<std::string> outside;  // of the compiler and the system, full paths
};

// Copies into the kit each file that the linker read from the set-up's
// folder, under the same relative path; lists the others.
bool copy_linked_files(const ship_request &r, linked_files *linked, std::string *error) {
  std::string trace;
  if (!read_file(r.link_trace, UINT64_MAX, &trace, error)) {
    *error = "cannot read the linker's list of its files: " + *error;
    return false;
  }
  std::vector<std::string> files;
  for (const std::string &line : split_lines(trace)) files.push_back(traced_file(line));
  // The headers, from the compiler's rule: "record.o: record.cc HEADER ...".
  std::vector<std::string> words;
  for (const std::string &line : split_lines(read_small_file(r.link_trace + ".d"))) {
    for (const std::string &word : split_words(line)) words.push_back(word);
  }
  // The rule's words run on over several lines, so they were gathered first. Words 0 and 1 are the
  // object and record.cc, which write_kit writes itself; a lone backslash only continues a line.
  for (size_t i = 2; i < words.size(); ++i) {
    if (words[i] != "\\") files.push_back(words[i]);
  }
  // Neither is a folder when it is not given.
  std::string set_up = r.set_up.empty() ? std::string("\n") : real_path(r.set_up) + "/";
  // A resolved path begins with "/", so the prefix "\n" matches none of them and switches the test
  // off. The added "/" keeps a folder "/s/x86" from matching "/s/x86-old/lib".
  std::string includes =
      r.files.includedir.empty() ? std::string("\n") : real_path(r.files.includedir) + "/";
  // Holds resolved paths: an archive is traced once for each member taken, and a file may also be
  // reached through a link, but it must be copied and listed once.
  std::set<std::string> seen;
  for (const std::string &file : files) {
    std::string path = real_path(file);
    // The compiler's own temporary object is gone.
    if (path.empty() || !seen.insert(path).second) continue;
    // The launcher's headers are the kit's include/.
    if (path.compare(0, includes.size(), includes) == 0) {
      if (!copy_into(path, r.dir + "/include/" + path.substr(includes.size()), error)) return false;
      continue;
    }
    if (path.compare(0, set_up.size(), set_up) == 0) {
      // With the set-up in "/s/x86/", the file "/s/x86/lib/libregina.a" gives "lib/libregina.a".
      // Keeping this layout is what lets kit_word turn the set-up's folder into "$kit" and leave
      // the rest of a word as it is.
      std::string rel = path.substr(set_up.size());
      if (!copy_into(path, r.dir + "/" + rel, error)) return false;
      linked->kit.push_back(rel);
    } else {
      linked->outside.push_back(path);
    }
  }
  return true;
}

// The Debian packages (with their versions) that own paths, a line each;
// "" when dpkg cannot tell.
std::string owning_packages(const ship_request &r, const std::vector<std::string> &paths) {
  if (paths.empty() || !on_path("dpkg-query")) return "";
  std::string answer = r.dir + "/.dpkg-answer", error;
  // Files of no package (bindlet's own) make dpkg-query complain.
  std::vector<std::string> query = {"sh", "-c", "exec dpkg-query -S \"$@\" 2>/dev/null", "sh"};
  // The second "sh" of the query becomes $0, so "$@" holds just the paths, and a path with blanks
  // needs no quoting.
  query.insert(query.end(), paths.begin(), paths.end());
  // The exit status is not looked at: dpkg-query reports failure when even one path has no owner,
  // though it still prints the owners of the others.
  run_command(query, "dpkg-query", "", &error, answer);
  std::set<std::string> packages;
  for (const std::string &line : split_lines(read_small_file(answer))) {
    // A line reads "libc6:amd64: /usr/lib/..." or "a, b: /path". Searching for a colon with a
    // blank keeps the architecture in the name, and the comma after each of several owners is cut
    // off below.
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    for (std::string name : split_words(line.substr(0, colon))) {
      if (name.back() == ',') name.pop_back();
      packages.insert(name);
    }
  }
  // The doubled backslash hands dpkg-query the two characters \n, which its own format turns into
  // a line break.
  std::vector<std::string> versions = {"dpkg-query", "-W", "-f=${Package} ${Version}\\n"};
  versions.insert(versions.end(), packages.begin(), packages.end());
  run_command(versions, "dpkg-query", "", &error, answer);
  std::string out = read_small_file(answer);
  // The answer file lies in the folder to be shipped, so it must go before that is done.
  unlink(answer.c_str());
  return out;
}

// A word of the link command as relink.sh runs it in the kit: the set-up's
// folder and the launcher's headers are the kit's, the output is $out.tmp
// (a name with an extension: mingw's linker gives one without it ".exe").
std::string kit_word(const ship_request &r, const std::string &word, const std::string &output) {
  // The script moves the finished .tmp file over $out only after the link succeeds, so a failed
  // relink leaves an earlier result in place.
  if (word == output) return "\"$out\".tmp";
  for (const std::string &object : r.objects) {
    if (word == object) return "\"$kit\"/objects/" + shell_word(base_name(object));
  }
  const std::pair<std::string, std::string> places[] = {{r.files.includedir, "/include"},
                                                        {r.set_up, ""}};
  // The launcher's headers are tried before the set-up, the same order in which copy_linked_files
  // places them, so a word and its file end up at the same spot in the kit.
  for (const auto &place : places) {
    if (place.first.empty()) continue;
    size_t at = word.find(place.first);
    size_t end = at + place.first.size();
    // The folder must end where the word ends or at a slash. For the set-up "/s/x86",
    // "-L/s/x86/lib" has its match at 2 and becomes -L"$kit"/lib, while "-L/s/x86-old" is left
    // alone. Searching inside the word, not just at its start, is what catches options with a path
    // joined to them.
    if (at == std::string::npos || (end < word.size() && word[end] != '/')) continue;
    std::string head = word.substr(0, at), rest = place.second + word.substr(end);
    return (head.empty() ? "" : shell_word(head)) + "\"$kit\"" +
           (rest.empty() ? "" : shell_word(rest));
  }
  return shell_word(word);
}

bool write_relink_script(const ship_request &r, std::string *error) {
  std::string output = r.output;
  std::vector<std::string> cmd = r.link;
  // An empty link means bindlet build's own command, made again here. "record.cc" is relative
  // because the script changes into the kit first, and the output is a placeholder that begins
  // with a control character, so that kit_word can tell it from the other words.
  if (cmd.empty()) {
    output = "\x01output";
    cmd = link_command(r.files, r.settings, "record.cc", output);
  }
  std::string line;
  // Each word comes back already quoted for the shell, so they are joined with plain blanks.
  for (const std::string &word : cmd) line += (line.empty() ? "" : " ") + kit_word(r, word, output);
  const std::string &compiler = cmd[0];
  std::string script =
      "#!/bin/sh\n"
      "# Relinks " +
      r.executable +
      " from the files of this folder with the link command\n"
      "# that its build ran, and writes it into this folder. To relink with an\n"
      "# interpreter of your own, put your libregina.a in place of the kit's first\n"
      "# (README.txt says where it is).\n"
      "set -eu\n"
      "kit=$(cd \"$(dirname \"$0\")\" && pwd)\n"
      "out=\"$kit\"/" +
      shell_word(r.executable) +
      "\n"
      "if ! command -v " +
      shell_word(compiler) +
      " >/dev/null 2>&1; then\n"
      "  echo \"relink.sh: the compiler " +
      compiler + " is not installed: install the package " + r.compiler_package +
      " (apt-get install " + r.compiler_package +
      ")\" >&2\n"
      "  exit 1\n"
      "fi\n"
      "cd \"$kit\"\n" +
      line + "\n" + "mv \"$out\".tmp \"$out\"\necho \"relink.sh: wrote $out\"\n";
  std::string path = r.dir + "/relink.sh";
  if (!put_file(path, script, error)) return false;
  // README.txt tells the reader to run ./relink.sh, which needs the execute permission.
  if (chmod(path.c_str(), 0755) != 0) {
    *error = "cannot make '" + path + "' executable: " + strerror(errno);
    return false;
  }
  return true;
}

// SOURCES.txt: where the sources of what the kit links are, with our
// patches of the interpreter written beside it.
bool write_sources(const ship_request &r, const linked_files &linked, std::string *error) {
  const interpreter_release &release = standalone_release(BINDLET_HOST_REGINA_VERSION);
  std::string s =
      std::string("The interpreter, Regina ") + release.version +
      ", is built from Debian's source package " + release.source.package + " (suite " +
      release.source.suite + "):\n  " + release.source.file + "  sha256 " + release.source.sha256 +
      "\n  " + release.changes.file + "  sha256 " + release.changes.sha256 +
      "\nwith Debian's patches (debian/patches/series), then bindlet's, in the order of their\n"
      "names, each saying why on its first line:\n";
  // Each patch is written below its release's folder, and SOURCES.txt lists them in the order
  // patches_for gives.
  for (const interpreter_patch *p : patches_for(release, r.system)) {
    std::string path = std::string("patches/") + p->release + "/" + p->name;
    if (!make_dirs(r.dir + "/patches/" + p->release, error) ||
        !put_file(r.dir + "/" + path, std::string(reinterpret_cast<const char *>(p->text), p->size),
                  error))
      return false;
    s += "  " + path + "\n";
  }
  std::string packages;
  for (const std::string &line : split_lines(read_small_file(r.sysroot + "/.bindlet-packages"))) {
    if (line.size() < 4 || line.compare(line.size() - 4, 4, ".deb") != 0) continue;
    std::vector<std::string> parts;
    size_t start = 0;
    // Takes the pieces that end in "_": "zlib1g_1%3a1.2_amd64.deb" gives "zlib1g" and "1%3a1.2",
    // and the rest after the last "_" is not kept. Lines with fewer than two such pieces are
    // passed over.
    for (size_t at; (at = line.find('_', start)) != std::string::npos; start = at + 1)
      parts.push_back(line.substr(start, at - start));
    if (parts.size() < 2) continue;
    std::string version = parts[1];
    // A file name writes the colon of a version's epoch as %3a; apt-get source wants it back, so
    // "1%3a1.2" becomes "1:1.2".
    for (size_t at; (at = version.find("%3a")) != std::string::npos;) version.replace(at, 3, ":");
    packages += "  " + parts[0] + " " + version + "\n";
  }
  if (!packages.empty()) {
    s += "\nThe set-up's system libraries come from these Debian packages (their sources:\n"
         "apt-get source NAME=VERSION):\n" +
         packages;
  }
  std::string owners = owning_packages(r, linked.outside);
  s += "\nThe compiler and this machine's system gave the rest of what was linked";
  if (!owners.empty()) {
    s += ", from these\nDebian packages; with the same ones, relink.sh gives the same bytes:\n";
    for (const std::string &line : split_lines(owners)) s += "  " + line + "\n";
  } else {
    s += ":\n";
  }
  // Headers helped to find the owning packages above but are left out of this list, which names
  // what was linked.
  for (const std::string &path : linked.outside) {
    if (path.compare(path.size() - 2, 2, ".h") != 0) s += "  " + path + "\n";
  }
  return put_file(r.dir + "/SOURCES.txt", s, error);
}

// The README's first lines, which every folder's has.
std::string head_of_readme(const ship_request &r) {
  return r.executable + ", and what to ship with it\n\n" + r.executable +
         " is a REXX program packed into an executable by bindlet " BINDLET_VERSION
         ".\nNOTICES.txt lists the parts it holds besides the program, with their licences\n"
         "and notices: ship it, and licences/, with the executable.\n\n";
}

std::string relinkable_names(const ship_request &r) {
  std::string names;
  for (const linked_part *part : r.parts) {
    if (part->relinkable) names += std::string("  ") + part->name + "\n";
  }
  return names;
}

// The order matters: copy_linked_files fills linked, from which write_sources takes the outside
// files and the README its list of archives. The README comes last, as it also says where the
// kit's libregina.a lies.
bool write_kit(const ship_request &r, std::string *error) {
  linked_files linked;
  std::string interpreter;
  for (const std::string &object : r.objects) {
    if (!copy_into(object, r.dir + "/objects/" + base_name(object), error)) return false;
  }
  if (!put_file(r.dir + "/record.cc", r.record_source, error) ||
      !copy_linked_files(r, &linked, error) || !write_relink_script(r, error) ||
      !write_sources(r, linked, error))
    return false;
  std::string listing;
  bool headers = false;
  for (const std::string &rel : linked.kit) {
    // The headers are the sysroot's, as the record took them.
    if (rel.size() < 2 || rel.compare(rel.size() - 2, 2, ".h") == 0) {
      headers = true;
      continue;
    }
    listing += "  " + rel + "\n";
    if (base_name(rel) == "libregina.a") interpreter = rel;
  }
  std::string readme =
      r.executable + " links these parts into itself, under the GNU LGPL:\n" + relinkable_names(r) +
      "The LGPL lets you relink it with those libraries as you change them. This folder\n"
      "holds what that takes:\n\n"
      "  record.cc, include/           the executable's record (its program, packed) and the\n"
      "                               launcher's headers that it takes\n"
      "  relink.sh                    the link command of the build\n" +
      std::string(r.objects.empty() ? ""
                                    : "  objects/                     the build's objects that it "
                                      "links, the record compiled\n") +
      "  SOURCES.txt                  where the sources are; patches/ holds bindlet's patches of\n"
      "                               the interpreter\n"
      "and the archives that were linked, as they were:\n" +
      listing + (headers ? "with the headers of the target's system that the record took.\n" : "") +
      "\nTo relink: on a Debian machine with the compiler's package " + r.compiler_package +
      " installed,\nrun ./relink.sh; it writes " + r.executable +
      " into this folder. With the packages that\nSOURCES.txt lists, the result is the same "
      "bytes as the executable shipped.\n";
  // The steps for an interpreter of one's own are given only when a libregina.a was copied from
  // the set-up, since they name the file to replace.
  if (!interpreter.empty()) {
    readme +=
        "With an interpreter of your own: build libregina.a from the source that SOURCES.txt\n"
        "names, with your changes, put it in place of " +
        interpreter + ", and run ./relink.sh.\n";
  }
  return put_file(r.dir + "/README.txt", head_of_readme(r) + readme, error);
}

}  // namespace

bool ship_folder_usable(const std::string &dir, std::string *error) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a folder is refused as "not a folder" and
  // its target is never emptied.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "exists and is not a folder";
    return false;
  }
  std::vector<std::string> names;
  if (!entries_of(dir, &names)) {
    *error = strerror(errno);
    return false;
  }
  // Dot-files count as content, so a folder with just a hidden file in it is refused unless the
  // marker is there too.
  if (!names.empty() && !is_file(dir + "/" + ship_marker)) {
    *error = "holds files that bindlet did not write there: give --ship a new or empty folder";
    return false;
  }
  return true;
}

bool prepare_ship_folder(const std::string &dir, std::string *error) {
  if (!ship_folder_usable(dir, error)) return false;
  // After the check above, a path that is no folder can only be missing, so it is made.
  if (!is_dir(dir)) return make_dirs(dir, error);
  std::vector<std::string> names;
  entries_of(dir, &names);
  // The marker is removed with the rest. Until write_ship_folder writes it again, the folder
  // passes the check only while it is empty.
  for (const std::string &name : names) remove_tree(dir + "/" + name);
  return true;
}

bool write_ship_folder(const ship_request &r, std::string *error) {
  // The marker is written before anything else, so that a folder left half done by a later failure
  // can still be emptied and used by the next run.
  if (!put_file(r.dir + "/" + ship_marker,
                "Written by bindlet build --ship, which may empty this folder again.\n", error) ||
      !write_notices(r, error))
    return false;
  bool relinkable = false;
  for (const linked_part *part : r.parts) relinkable = relinkable || part->relinkable;
  // The kit is made of the set-up's files, so it needs both a relinkable part and a set-up. A
  // build with the machine's shared libraries gets just the short README below.
  if (relinkable && !r.set_up.empty()) return write_kit(r, error);
  return put_file(r.dir + "/README.txt",
                  head_of_readme(r) + r.executable +
                      " loads the interpreter, Regina, from the system's shared library when it\n"
                      "runs, and links no LGPL part into itself: nothing needs relinking. Ship "
                      "NOTICES.txt\nand licences/ with it.\n",
                  error);
}
