// Debian's source tarballs fetched through apt with a package state of its
// own, which checks the suites' signed indexes, then hash-checked again.
#include "targets/source_fetch.h"

#include <string.h>
#include <unistd.h>

#include "common/child_process.h"
#include "common/files.h"
#include "common/record_info.h"
#include "common/text.h"
#include "targets/apt.h"
#include "targets/offline.h"

namespace {

// Debian's archive and the key its releases are signed with.
const char mirror[] = "http://deb.debian.org/debian";
const char keyring[] = "/usr/share/keyrings/debian-archive-keyring.gpg";
// apt's downloader, which checks a file's hash as it fetches it.
const char apt_helper[] = "/usr/lib/apt/apt-helper";

}  // namespace

// Both the update and the later lookup build their command here, so they read the same lists. The
// caller appends the subcommand, such as update or source.
std::vector<std::string> source_apt(const std::string &state) {
  std::vector<std::string> apt = private_apt(state, "amd64");
  apt.insert(apt.end(), {"-o", "Dir::Etc::SourceList=" + state + "/sources.list", "-o",
                         "Dir::Etc::SourceParts=" + state + "/sources.list.d", "-o",
                         "Acquire::Languages=none"});
  return apt;
}

// signed-by ties each line to that one keyring instead of every key apt trusts. Bookworm appears
// as deb and deb-src, trixie as deb-src only.
std::string source_list_text() {
  std::string options = std::string(" [signed-by=") + keyring + "] " + mirror + " ";
  return "deb" + options + "bookworm main\n" + "deb-src" + options + "bookworm main\n" + "deb-src" +
         options + "trixie main\n";
}

bool prepare_source_state(const std::string &state, std::string *error) {
  std::vector<std::string> update = source_apt(state);
  update.push_back("update");
  std::string sources = source_list_text();
  // With a folder as the route, its list replaces the network one entirely. An empty result means
  // failure, with the reason already in *error.
  if (!current_route().from.empty()) {
    sources = route_sources_list("sources", error);
    if (sources.empty()) return false;
  }
  // The order matters: update reads the list just written, and keep_indexes can only ask apt about
  // indexes that update has fetched. It gets a fresh command because it appends a subcommand of
  // its own.
  return prepare_download_folder(state, error) && make_dirs(state + "/sources.list.d", error) &&
         put_file(state + "/sources.list", sources, error) && run_apt(update, "", error) &&
         keep_indexes(source_apt(state), "sources", error);
}

std::string sha256_of(const std::string &path) {
  std::string data, error;
  // 64 << 20 is 67108864 bytes, the bound given for the read. The reason for a failure is dropped,
  // and the caller sees only "".
  if (!read_file(path, 64 << 20, &data, &error)) return "";
  return sha256_hex(data);
}

bool fetch_source(const std::string &state, const std::string &dir, const source_tarball &t,
                  std::string *path, std::string *error) {
  std::vector<std::string> cmd = source_apt(state);
  // The "/suite" ending picks the version from that suite, since the state lists more than one.
  // --print-uris lists the files without downloading them.
  cmd.insert(cmd.end(), {"source", "--print-uris", std::string(t.package) + "/" + t.suite});
  std::string listing_file = state + "/uris";
  if (!run_apt(cmd, "", error, listing_file)) {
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
    // After the address, words holds name, size and hash, so "x.tar.xz 120 SHA256:ab" gives three.
    // A line with another kind of hash is passed over.
    if (words.size() < 3 || words[2].compare(0, 7, "SHA256:") != 0) continue;
    bool wanted = t.sha256[0] != '\0' ? words[0] == t.file
                                      : words[0].compare(0, strlen(t.file), t.file) == 0 &&
                                            words[0].find(".debian.tar.") != std::string::npos;
    if (!wanted) continue;
    // end is the closing quote's index: for 'ab' it is 3, and substr(1, 2) gives ab. A later match
    // replaces an earlier one.
    uri = line.substr(1, end - 1);
    name = words[0];
    hash = words[2].substr(7);
  }
  // The name becomes part of a path under dir, so one with a slash or a leading dot is refused.
  if (uri.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    *error = "the signed index of " + std::string(t.suite) + " does not list " + t.file;
    return false;
  }
  // Compared before the download, so a disagreement fetches nothing.
  if (t.sha256[0] != '\0' && hash != t.sha256) {
    *error = "the signed index of " + std::string(t.suite) + " gives " + name +
             " another hash than bindlet's (" + hash + ", not " + t.sha256 + ")";
    return false;
  }
  *path = dir + "/" + name;
  if (!run_apt({apt_helper, "download-file", uri, *path, "SHA256:" + hash}, "", error)) {
    unlink(path->c_str());
    *error = "cannot download " + uri + ": " + *error;
    return false;
  }
  // Hashed again from the disk, independently of apt's downloader.
  std::string got = sha256_of(*path);
  if (got != hash) {
    unlink(path->c_str());
    *error = "the download of " + uri + " does not have the hash that the signed index gives (" +
             (got.empty() ? std::string("unreadable") : got) + ", not " + hash + ")";
    return false;
  }
  // Does nothing unless downloads are being kept. If the copy fails, the result is false though
  // the tarball stays in dir.
  return keep_download(uri, *path, error);
}
