// The route of a set-up's downloads: from Debian's archive, kept in a folder
// on the way (target fetch), or read from such a folder (target add --from),
// apt's own lines shown only with -v.
#include "targets/offline.h"

#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>

#include "common/child_process.h"
#include "common/files.h"
#include "common/text.h"

namespace {

download_route route;

// The key that Debian's archive is signed with, which the folder's InRelease
// files are checked against when the machine has it (else apt's own keys).
const char debian_keyring[] = "/usr/share/keyrings/debian-archive-keyring.gpg";

// What apt prints when it cannot reach the archive.
const char *const unreachable_markers[] = {
    "Temporary failure resolving", "Could not resolve",  "Could not connect",   "Unable to connect",
    "Network is unreachable",      "Connection refused", "Connection timed out"};

// uri less its scheme, as a path inside the folder ("deb.debian.org/debian/..."),
// with its %XX escapes decoded; "" when it has no scheme or climbs out.
std::string archive_path(const std::string &uri) {
  size_t at = uri.find("://");
  if (at == std::string::npos) return "";
  std::string path;
  for (size_t i = at + 3; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && isxdigit(uri[i + 1]) && isxdigit(uri[i + 2])) {
      path += static_cast<char>(strtol(uri.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  if (path.empty() || ("/" + path + "/").find("/../") != std::string::npos) return "";
  return path;
}

// path as a file: URI, every byte but the unreserved ones and '/' escaped.
std::string file_uri(const std::string &path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      append_hex(c, true, &uri);
    }
  }
  return uri;
}

// Copies the file from to to, making to's folders; false with the reason.
bool copy_to(const std::string &from, const std::string &to, std::string *error) {
  std::string data;
  if (!read_file(from, uint64_t(1) << 31, &data, error)) {
    *error = "cannot read '" + from + "': " + *error;
    return false;
  }
  return make_dirs(dir_name(to), error) && put_file(to, data, error);
}

// Adds lines to the list of the sources of role in the folder kept.
bool add_sources_lines(const std::string &role, const std::set<std::string> &lines,
                       std::string *error) {
  const std::string list = route.keep + "/" + role + ".list";
  std::set<std::string> all(lines);
  for (const std::string &line : split_lines(read_small_file(list))) {
    if (!line.empty()) all.insert(line);
  }
  std::string text;
  for (const std::string &line : all) text += line + "\n";
  return put_file(list, text, error);
}

// The fields of each stanza of apt's indextargets.
std::vector<std::map<std::string, std::string>> stanzas_of(const std::string &text) {
  std::vector<std::map<std::string, std::string>> stanzas(1);
  for (const std::string &line : split_lines(text)) {
    if (line.empty()) {
      if (!stanzas.back().empty()) stanzas.emplace_back();
      continue;
    }
    size_t colon = line.find(": ");
    if (colon != std::string::npos) stanzas.back()[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return stanzas;
}

// A file for a command's output in the temporary folder, removed by the
// caller; "" with the reason in *error.
std::string temp_file(std::string *error) {
  std::string path = temp_root() + "/bindlet-apt-XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) {
    *error = "cannot make a file in '" + temp_root() + "'";
    return "";
  }
  close(fd);
  return path;
}

// Runs words quietly in cwd ("" for this folder) and gives their output in
// *text: the listing a step of keep_indexes or keep_packages reads. false
// with the reason in *error.
bool list_of(const std::vector<std::string> &words, const std::string &cwd, std::string *text,
             std::string *error) {
  std::string listing = temp_file(error);
  if (listing.empty()) return false;
  download_route saved = route;
  route.verbose = false;
  bool ok = run_apt(words, cwd, error, listing);
  route = saved;
  *text = read_small_file(listing);
  unlink(listing.c_str());
  return ok;
}

}  // namespace

void set_download_route(const download_route &r) { route = r; }

const download_route &current_route() { return route; }

std::vector<std::string> route_apt_options(const std::string &state) {
  // Uncompressed, an index is the file that its InRelease gives the hash of.
  std::vector<std::string> options = {"-o", "Acquire::GzipIndexes=false"};
  if (route.from.empty()) return options;
  options.insert(options.end(), {"-o", "Dir::Etc::SourceList=" + state + "/sources.list", "-o",
                                 "Dir::Etc::SourceParts=" + state + "/sources.list.d", "-o",
                                 "Acquire::PDiffs=false", "-o", "Acquire::By-Hash=no"});
  // The folder holds each index uncompressed only: no other form is tried.
  for (const char *type : {"xz", "bz2", "lzma", "gz", "lz4", "zst"}) {
    options.insert(options.end(),
                   {"-o", std::string("Acquire::CompressionTypes::") + type + "=/nonexistent"});
  }
  return options;
}

std::string route_sources_list(const std::string &role, std::string *error) {
  const std::string listed = read_small_file(route.from + "/" + role + ".list");
  if (listed.empty()) {
    *error = "'" + route.from + "' holds no download for " + role +
             ": make it with 'bindlet target fetch " + route.arch + " -o DIR' where the network is";
    return "";
  }
  // An old fetch is as good as it was: the signatures are still checked.
  std::string options = "[check-valid-until=no";
  if (is_file(debian_keyring)) options += std::string(" signed-by=") + debian_keyring;
  options += "]";
  std::string text;
  for (const std::string &line : split_lines(listed)) {
    std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    if (words.size() != 4 || (words[0] != "deb" && words[0] != "deb-src") ||
        archive_path("x://" + words[1]) != words[1]) {
      *error = "'" + route.from + "/" + role + ".list' is damaged: '" + line + "'";
      return "";
    }
    text += words[0] + " " + options + " " + file_uri(route.from + "/archive/" + words[1]) + " " +
            words[2] + " " + words[3] + "\n";
  }
  return text;
}

bool run_apt(const std::vector<std::string> &words, const std::string &cwd, std::string *error,
             const std::string &output) {
  const std::string what =
      base_name(words[0]) == "apt-helper" ? "apt's downloader" : "the package tool";
  std::string messages;
  int status = -1;
  if (route.verbose) {
    status = run_command(words, what, cwd, error, output, &messages);
  } else {
    std::string log = temp_file(error);
    if (log.empty()) return false;
    // Its standard error, and its standard output unless that has a file of
    // its own, go into the log.
    std::vector<std::string> quiet = {
        "/bin/sh", "-c",
        output.empty() ? "exec \"$@\" 2>&1" : "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh"};
    if (!output.empty()) quiet.push_back(log);
    quiet.insert(quiet.end(), words.begin(), words.end());
    status = run_command(quiet, what, cwd, error, output.empty() ? log : output);
    messages = read_small_file(log);
    unlink(log.c_str());
  }
  if (status < 0) return false;
  // apt-get update ends well when it cannot fetch an index, and only warns.
  std::string failure;
  for (const std::string &line : split_lines(messages)) {
    if (!failure.empty()) break;
    for (const char *start : {"E: ", "W: Failed to fetch ", "W: GPG "}) {
      if (failure.empty() && line.rfind(start, 0) == 0) failure = line.substr(3);
    }
  }
  if (status == 0 && failure.empty()) return true;
  for (const std::string &line : split_lines(messages)) {
    for (const char *marker : unreachable_markers) {
      size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      *error = "cannot reach Debian's archive (" + line.substr(at) +
               "): set the target up offline: 'bindlet target fetch " + route.arch +
               " -o DIR' on a machine with the network, then 'bindlet target add " + route.arch +
               " --from DIR' here";
      return false;
    }
  }
  *error = what + " '" + words[0] + "' failed" +
           (status > 0 ? " with exit status " + std::to_string(status) : std::string()) +
           (failure.empty() ? "" : ": " + failure) + (route.verbose ? "" : " (-v shows its lines)");
  return false;
}

bool keep_indexes(const std::vector<std::string> &apt, const std::string &role,
                  std::string *error) {
  if (route.keep.empty()) return true;
  std::vector<std::string> cmd = apt;
  cmd.push_back("indextargets");
  std::string text;
  if (!list_of(cmd, "", &text, error)) return false;
  std::set<std::string> lines;
  for (auto &s : stanzas_of(text)) {
    const std::string &kind = s["Created-By"];
    if ((kind != "Packages" && kind != "Sources") || !is_file(s["Filename"])) continue;
    std::string key = s["MetaKey"], base = archive_path(s["Base-URI"]),
                repo = archive_path(s["Repo-URI"]), list = s["Filename"];
    std::string quoted = key;
    for (char &c : quoted) c = c == '/' ? '_' : c;
    if (base.empty() || repo.empty() || base.compare(0, repo.size() + 6, repo + "dists/") != 0 ||
        list.size() <= quoted.size() ||
        list.compare(list.size() - quoted.size(), quoted.size(), quoted) != 0) {
      *error = "cannot keep the index '" + list + "': apt names it in a way bindlet does not know";
      return false;
    }
    std::string signed_by = list.substr(0, list.size() - quoted.size()) + "InRelease";
    if (!is_file(signed_by)) {
      *error = "cannot keep the index '" + list + "': its archive gives no InRelease file";
      return false;
    }
    if (!copy_to(list, route.keep + "/archive/" + base + key, error) ||
        !copy_to(signed_by, route.keep + "/archive/" + base + "InRelease", error))
      return false;
    std::string dist = base.substr(repo.size() + 6);
    if (!dist.empty() && dist.back() == '/') dist.pop_back();
    if (!repo.empty() && repo.back() == '/') repo.pop_back();
    lines.insert(s["Target-Of"] + " " + repo + " " + dist + " " + s["Component"]);
  }
  return add_sources_lines(role, lines, error);
}

bool keep_download(const std::string &uri, const std::string &path, std::string *error) {
  if (route.keep.empty()) return true;
  std::string in_archive = archive_path(uri);
  if (in_archive.empty()) {
    *error = "cannot keep '" + path + "': its address '" + uri + "' names no place in an archive";
    return false;
  }
  return copy_to(path, route.keep + "/archive/" + in_archive, error);
}

bool keep_packages(const std::vector<std::string> &download, const std::string &folder,
                   std::string *error) {
  if (route.keep.empty()) return true;
  std::vector<std::string> cmd = download;
  cmd.push_back("--print-uris");
  // In an empty folder: apt lists no package that is in its folder already.
  std::string empty = make_temp_dir(temp_root() + "/bindlet-uris-", error);
  if (empty.empty()) return false;
  std::string text;
  bool ok = list_of(cmd, empty, &text, error);
  remove_tree(empty);
  if (!ok) return false;
  // Lines of the form: 'URI' NAME SIZE SHA256:HASH.
  for (const std::string &line : split_lines(text)) {
    if (line.empty() || line[0] != '\'') continue;
    size_t end = line.find('\'', 1);
    std::vector<std::string> words =
        split_words(end == std::string::npos ? "" : line.substr(end + 1));
    if (words.empty() || words[0].find('/') != std::string::npos) continue;
    if (!keep_download(line.substr(1, end - 1), folder + "/" + words[0], error)) return false;
  }
  return true;
}

std::string fetched_marker(const std::string &dir, const std::string &arch) {
  return dir + "/" + arch + ".fetched";
}
