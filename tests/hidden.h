// Running a process in a private mount namespace in which some folders look
// empty and some files are gone, as on a machine that lacks them; the rest of
// the machine is untouched.
#ifndef BINDLET_TESTS_HIDDEN_H
#define BINDLET_TESTS_HIDDEN_H

#include <string>
#include <vector>

#include "process.h"

struct hidden_paths {
  std::vector<std::string> folders;  // each looks empty
  std::vector<std::string> files;    // each is absent; its folder keeps the rest
};

// The files that match a glob pattern, such as "/usr/lib/x86_64-linux-gnu/libz.so*",
// with their folder resolved to its real path.
std::vector<std::string> matching_files(const std::string &pattern);

// Runs argv with the paths hidden. Returns false, with the reason in *why and
// nothing run, when this machine cannot make mount namespaces (no privilege).
bool run_hidden(const hidden_paths &hide, const std::vector<std::string> &argv,
                const process_options &options, process_result *result, std::string *why);

#endif
