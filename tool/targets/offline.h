// Set-ups without the network: `bindlet target fetch` keeps what a set-up
// downloads from Debian's archive in a folder, laid out as the archive lays
// it out (the signed InRelease files, the indexes they sign and the files
// those list); `bindlet target add --from` has apt read that folder in place
// of the archive, so that apt checks the same signatures and hashes.
#ifndef BINDLET_TOOL_TARGETS_OFFLINE_H
#define BINDLET_TOOL_TARGETS_OFFLINE_H

#include <string>
#include <vector>

// Where the downloads of the set-up that runs go and come from.
struct download_route {
  std::string keep;      // target fetch -o DIR: every index and file is kept in DIR too
  std::string from;      // target add --from DIR: DIR stands for Debian's archive
  bool verbose = false;  // apt's own lines on standard error
  std::string arch;      // the architecture set up, for the messages
};

// The route of the set-up that runs from now on.
void set_download_route(const download_route &route);
const download_route &current_route();

// apt's options that follow the route for the private state in state: the
// indexes kept uncompressed, as the archive signs them, and from a folder,
// its sources list (state/sources.list) and no compressed index.
std::vector<std::string> route_apt_options(const std::string &state);

// The sources list of a state of role (an architecture's name for a
// sysroot's packages, "sources" for the source tarballs) that reads the
// folder of target add --from; "" with the reason in *error when the folder
// holds none (it was made for another architecture, or by no fetch).
std::string route_sources_list(const std::string &role, std::string *error);

// Runs apt (or its downloader) in cwd as a step of the set-up: its own lines
// reach standard error only with -v. Its standard output goes to the file
// output when that is given. When it cannot reach the archive, *error says so
// in one line and names the offline route; false with the reason.
bool run_apt(const std::vector<std::string> &words, const std::string &cwd, std::string *error,
             const std::string &output = "");

// With target fetch, keeps the indexes that the state's apt (whose command
// and options are apt) has fetched for role, with the InRelease files that
// sign them, and the sources lines that read them; true otherwise too.
bool keep_indexes(const std::vector<std::string> &apt, const std::string &role, std::string *error);

// With target fetch, keeps the file at path, fetched from uri, where the
// archive has it.
bool keep_download(const std::string &uri, const std::string &path, std::string *error);

// With target fetch, keeps the packages that the download command (an apt
// download run in folder) fetched, where the archive has them.
bool keep_packages(const std::vector<std::string> &download, const std::string &folder,
                   std::string *error);

// The marker that target fetch writes last, naming the architecture it
// fetched for: DIR/ARCH.fetched.
std::string fetched_marker(const std::string &dir, const std::string &arch);

#endif
