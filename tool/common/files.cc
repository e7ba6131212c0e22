// Inputs read whole, and outputs written to a temporary file beside their
// final path, so that a failed or interrupted command leaves nothing half
// made; and the folders that commands and set-ups make and remove.
#include "common/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result is never empty and a name can
// be added after a slash.
std::string dir_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path "-" reads standard input, which stays open on every way out. The limit is inclusive:
// exactly limit bytes are accepted. After a failure *data may hold its old content or a part of
// the input, so only the returned value tells whether it can be used.
bool read_file(const std::string &path, uint64_t limit, std::string *data, std::string *error) {
  bool is_stdin = path == "-";
  int fd = is_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = strerror(errno);
    if (!is_stdin) close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "is a directory";
    if (!is_stdin) close(fd);
    return false;
  }
  // A regular file's size is known before reading: refuse an oversized one at once.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) {
    *error = "file of " + std::to_string(st.st_size) + " bytes exceeds the limit of " +
             std::to_string(limit) + " bytes";
    if (!is_stdin) close(fd);
    return false;
  }
  data->clear();
  if (S_ISREG(st.st_mode)) data->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = strerror(errno);
      if (!is_stdin) close(fd);
      return false;
    }
    if (n == 0) break;
    // Needed besides the size check above, since a pipe has no size to ask for and a file can grow
    // while it is read. Checking before the append keeps *data within the limit.
    if (data->size() + static_cast<size_t>(n) > limit) {
      *error = "input exceeds the limit of " + std::to_string(limit) + " bytes";
      if (!is_stdin) close(fd);
      return false;
    }
    data->append(buf, static_cast<size_t>(n));
  }
  if (!is_stdin) close(fd);
  return true;
}

// Paths to remove if a signal ends the command. Plain arrays, so that the
// handler touches nothing but memory it can read safely.
static const int cleanup_slots = 8;
static char cleanup_paths[cleanup_slots][4096];
static volatile sig_atomic_t cleanup_used[cleanup_slots];

// Returns the slot to give to forget_on_signal, or -1 when the path with its ending zero does not
// fit 4096 bytes or all slots are taken. The path is then merely not removed on a signal.
int remove_on_signal(const std::string &path) {
  if (path.size() >= sizeof cleanup_paths[0]) return -1;
  for (int i = 0; i < cleanup_slots; ++i) {
    if (!cleanup_used[i]) {
      memcpy(cleanup_paths[i], path.c_str(), path.size() + 1);
      // Set after the copy, so that a handler running in between finds a free slot and not half a
      // path.
      cleanup_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void forget_on_signal(int slot) {
  if (slot >= 0) cleanup_used[slot] = 0;
}

static void cleanup_and_die(int sig) {
  // Files first, folders after them: the later slots hold the folders' files.
  for (int i = cleanup_slots - 1; i >= 0; --i) {
    // unlink fails on a folder, and rmdir then removes it only if it is empty, so the files in it
    // have to go first.
    if (cleanup_used[i] && unlink(cleanup_paths[i]) != 0) rmdir(cleanup_paths[i]);
  }
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so this one arrives when the handler returns and
  // ends the process by that signal, which the parent can see in the exit status.
  raise(sig);
}

const int cleanup_signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void install_cleanup_on_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = cleanup_and_die;
  sigemptyset(&sa.sa_mask);
  // A signal ignored since bindlet started (nohup's SIGHUP, SIGPIPE where
  // the caller ignores it: a write then fails with EPIPE) stays ignored.
  for (int s : cleanup_signals) {
    struct sigaction now;
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaction(s, &sa, nullptr);
  }
}

// The slot of the output being written. There is one number for all, so an output has to be
// committed or abandoned before the next is begun.
static int temp_slot = -1;

// Why no temporary file could be made beside path, which mkostemp refused with
// errno_value. The file itself is never opened, so the reason is its folder's:
// one that exists but says it holds no such file takes no new files (/proc).
static std::string cannot_create_beside(const std::string &path, int errno_value) {
  struct stat st;
  if (errno_value == ENOENT && stat(dir_name(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return "its folder '" + dir_name(path) +
           "' takes no new files, and the output is written beside its final path first";
  }
  // lstat does not follow links, so a folder that is a dangling link is not reported as missing.
  if (errno_value == ENOENT && lstat(dir_name(path).c_str(), &st) != 0 && errno == ENOENT) {
    return "the folder '" + dir_name(path) + "' does not exist";
  }
  return strerror(errno_value);
}

// On success the caller must end with commit_output or abandon_output. For "out/prog" the
// temporary file is "out/.prog.XXXXXX" with the X's filled in; being in the same folder, it can be
// renamed to the final path without a copy.
bool begin_output(const std::string &path, pending_output *out, std::string *error) {
  struct stat st;
  // lstat makes a symbolic link count as not regular, so it is refused too. A path that does not
  // exist yet passes.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "exists and is not a regular file";
    return false;
  }
  std::string temp = dir_name(path) + "/." + base_name(path) + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *error = cannot_create_beside(path, errno);
    return false;
  }
  out->final_path = path;
  out->temp_path = temp;
  out->fd = fd;
  temp_slot = remove_on_signal(temp);
  return true;
}

bool write_all(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool write_output(pending_output *out, const std::string &data, std::string *error) {
  if (write_all(out->fd, data.data(), data.size())) return true;
  *error = strerror(errno);
  return false;
}

void abandon_output(pending_output *out) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  unlink(out->temp_path.c_str());
  forget_on_signal(temp_slot);
  temp_slot = -1;
}

// The order matters: the data is synced before the rename gives it the final name, so that the
// name does not come to stand for a file whose content never reached the disk. A failure here
// abandons the output, so the caller must not do it again.
bool commit_output(pending_output *out, unsigned mode, std::string *error) {
  bool ok = true;
  if (out->fd >= 0) {
    ok = fsync(out->fd) == 0;
    if (close(out->fd) != 0) ok = false;
    out->fd = -1;
  }
  // By path, not by descriptor: a linker replaces the file it was told to write.
  mode_t mask = umask(0);
  umask(mask);
  if (ok) ok = chmod(out->temp_path.c_str(), static_cast<mode_t>(mode) & ~mask) == 0;
  if (ok) {
    // A path that turned into something else since begin_output is still never replaced.
    struct stat st;
    if (lstat(out->final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = "exists and is not a regular file";
      abandon_output(out);
      return false;
    }
    ok = rename(out->temp_path.c_str(), out->final_path.c_str()) == 0;
  }
  if (!ok) {
    *error = strerror(errno);
    abandon_output(out);
    return false;
  }
  forget_on_signal(temp_slot);
  temp_slot = -1;
  return true;
}

// An empty TMPDIR counts as unset.
std::string temp_root() {
  const char *t = getenv("TMPDIR");
  return t != nullptr && t[0] != '\0' ? t : "/tmp";
}

bool is_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For "a/b/c" makes "a", "a/b" and "a/b/c" in turn. Starting at 1 keeps a leading slash from
// giving an empty first part. Folders made before a failure are left.
bool make_dirs(const std::string &path, std::string *error) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make the folder '" + part + "': " + strerror(errno);
      return false;
    }
  }
  // mkdir also says EEXIST for a plain file, so the end result is checked. An empty path fails
  // here as well.
  if (!is_dir(path)) {
    *error = "'" + path + "' is not a folder";
    return false;
  }
  return true;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  // An entry that is already gone counts as removed; any other failure stops the walk.
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

void remove_tree(const std::string &path) {
  // FTW_DEPTH visits a folder after its contents, when it can be removed, and FTW_PHYS removes
  // links themselves without following them.
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string make_temp_dir(const std::string &stem, std::string *error) {
  std::string dir = stem + "XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    *error = "cannot make a temporary folder '" + dir + "': " + strerror(errno);
    return "";
  }
  return dir;
}

std::vector<std::string> names_in(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // Leaves out "." and "..", and also the temporary files of begin_output, whose names start
    // with a dot.
    if (n[0] == '.') continue;
    if (n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the result the same on each run.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads up to 1 MiB. A failure gives "", just as an empty file does.
std::string read_small_file(const std::string &path) {
  std::string data, error;
  if (!read_file(path, 1 << 20, &data, &error)) return "";
  return data;
}

bool put_file(const std::string &path, const std::string &data, std::string *error) {
  // A file that already holds data is not touched and keeps its time and mode. The is_file test is
  // needed because a missing file reads as "", which would pass for written when data is empty.
  if (is_file(path) && read_small_file(path) == data) return true;
  pending_output out;
  if (!begin_output(path, &out, error)) {
    *error = "cannot write '" + path + "': " + *error;
    return false;
  }
  if (!write_output(&out, data, error)) {
    // Needed only after a failed write, as commit_output abandons the output itself.
    abandon_output(&out);
    *error = "cannot write '" + path + "': " + *error;
    return false;
  }
  if (!commit_output(&out, 0644, error)) {
    *error = "cannot write '" + path + "': " + *error;
    return false;
  }
  return true;
}
