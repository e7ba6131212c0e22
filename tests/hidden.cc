// Hidden paths through unshare(1): a tmpfs over each folder to empty, and an
// overlay over the folder of each file to remove, in which the file is deleted.
#include "hidden.h"

#include <glob.h>
#include <limits.h>
#include <stdlib.h>

#include <set>

namespace {

// Arguments: pairs "-d FOLDER", "-o FOLDER" (overlay) and "-r FILE", then "--"
// and the command. Any failure to set up exits 125 before the command runs.
const char hide_script[] = R"(
fail() { echo "hide: $*" >&2; exit 125; }
scratch=$(mktemp -d) || fail "mktemp"
mount -t tmpfs hidden "$scratch" || fail "tmpfs on $scratch"
n=0
while [ "$1" != "--" ]; do
  case "$1" in
    -d) mount -t tmpfs hidden "$2" || fail "tmpfs on $2" ;;
    -o) n=$((n + 1))
        mkdir "$scratch/u$n" "$scratch/w$n" || fail "mkdir"
        mount -t overlay overlay -o "lowerdir=$2,upperdir=$scratch/u$n,workdir=$scratch/w$n" "$2" \
          || fail "overlay on $2" ;;
    -r) rm -f "$2" && [ ! -e "$2" ] || fail "rm $2" ;;
  esac
  shift 2
done
shift
exec "$@"
)";

std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// unshare's options that give a mount namespace here, or "" when none does.
std::string namespace_option() {
  static std::string found = [] {
    const char *options[] = {"-m", "-rm"};
    for (const char *o : options) {
      process_result r = run_process({"unshare", o, "sh", "-c", "mount -t tmpfs none /mnt"});
      if (r.status == 0) return std::string(o);
    }
    return std::string();
  }();
  return found;
}

}  // namespace

std::vector<std::string> matching_files(const std::string &pattern) {
  std::vector<std::string> files;
  glob_t g;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string path = g.gl_pathv[i];
      char real[PATH_MAX];
      if (realpath(folder_of(path).c_str(), real) == nullptr) continue;
      files.push_back(std::string(real) + path.substr(path.rfind('/')));
    }
  }
  globfree(&g);
  return files;
}

bool run_hidden(const hidden_paths &hide, const std::vector<std::string> &argv,
                const process_options &options, process_result *result, std::string *why) {
  std::string option = namespace_option();
  if (option.empty()) {
    *why = "unshare cannot make a mount namespace on this machine";
    return false;
  }
  std::vector<std::string> cmd = {"unshare", option, "sh", "-c", hide_script, "sh"};
  // A folder inside another hidden one is gone already, and could not be mounted on.
  std::set<std::string> folders(hide.folders.begin(), hide.folders.end());
  std::string last;
  for (const std::string &d : folders) {
    if (!last.empty() && d.compare(0, last.size() + 1, last + "/") == 0) continue;
    cmd.push_back("-d");
    cmd.push_back(d);
    last = d;
  }
  std::set<std::string> overlaid;
  for (const std::string &f : hide.files) {
    if (overlaid.insert(folder_of(f)).second) {
      cmd.push_back("-o");
      cmd.push_back(folder_of(f));
    }
  }
  for (const std::string &f : hide.files) {
    cmd.push_back("-r");
    cmd.push_back(f);
  }
  cmd.push_back("--");
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  *result = run_process(cmd, options);
  if (result->status == 125 && result->err.compare(0, 6, "hide: ") == 0) {
    *why = result->err;
    return false;
  }
  return true;
}
