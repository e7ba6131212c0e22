// apt's options for a private package state, and the folder it downloads
// into, which apt's unprivileged download user must be able to write.
#include "targets/apt.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "targets/offline.h"

// apt's options for a package state of its own in state, for one
// architecture. It still reads the machine's sources and keyring: the
// packages come from the machine's own mirror and release, and each is checked
// against the signed release files before it is used.
std::vector<std::string> private_apt(const std::string &state, const std::string &arch) {
  std::vector<std::string> apt = {"apt-get", "-qq",
                                  "-o",      "Dir::State::Lists=" + state + "/lists",
                                  "-o",      "Dir::Cache=" + state + "/cache",
                                  "-o",      "Dir::State::Status=/dev/null",
                                  "-o",      "APT::Architecture=" + arch,
                                  "-o",      "APT::Architectures::=" + arch,
                                  "-o",      "APT::Get::AllowUnauthenticated=false",
                                  "-o",      "Acquire::AllowInsecureRepositories=false",
                                  "-o",      "Acquire::AllowDowngradeToInsecureRepositories=false"};
  std::vector<std::string> route = route_apt_options(state);
  apt.insert(apt.end(), route.begin(), route.end());
  return apt;
}

bool prepare_download_folder(const std::string &state, std::string *error) {
  std::string debs = state + "/debs";
  if (chmod(state.c_str(), 0755) != 0) {
    *error = "cannot open '" + state + "' to the package tool: " + strerror(errno);
    return false;
  }
  if (!make_dirs(state + "/lists/partial", error) ||
      !make_dirs(state + "/cache/archives/partial", error) || !make_dirs(debs, error))
    return false;
  if (geteuid() == 0) {
    if (struct passwd *apt_user = getpwnam("_apt")) {
      if (chown(debs.c_str(), apt_user->pw_uid, static_cast<gid_t>(-1)) != 0) {
        // Not fatal: apt then downloads unsandboxed and says so.
      }
    }
  }
  return true;
}
