// Running other programs: the compiler, the interpreter, the package tools
// and the builds of a set-up, each as a process of its own that bindlet waits
// for and stops with itself.
#include "common/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "common/files.h"

extern char **environ;

// The compiler's process group while it runs, so that a signal that ends
// bindlet ends the compiler and its children too, before their output is removed.
static volatile pid_t compiler_group = 0;

static void stop_compiler_and_die(int sig) {
  pid_t group = compiler_group;
  if (group > 0) {
    kill(-group, SIGKILL);
    waitpid(group, nullptr, 0);
  }
  // Hand over to the cleanup handler, which removes the temporary files.
  install_cleanup_on_signals();
  raise(sig);
}

// Passes what comes from fd on to standard error until its end (unless
// relay is false), keeping the last bytes of it in *kept; closes fd.
static void relay_messages(int fd, std::string *kept, bool relay) {
  const size_t keep = 64 * 1024;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t length = static_cast<size_t>(n);
    // Standard error closed or full: the messages are still kept.
    if (relay) write_all(STDERR_FILENO, buffer, length);
    kept->append(buffer, length);
    if (kept->size() > 2 * keep) kept->erase(0, kept->size() - keep);
  }
  close(fd);
}

int run_command(const std::vector<std::string> &words, const std::string &what,
                const std::string &cwd, std::string *error, const std::string &output,
                std::string *messages, int input_fd, bool relay) {
  std::vector<char *> argv;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (messages != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = "cannot run " + what + " '" + words[0] + "': " + strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (messages != nullptr) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  if (output.empty()) {
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // The signals that stop the build stay blocked until compiler_group names the
  // new compiler, or one arriving in between would leave it running; the
  // compiler itself starts with none blocked.
  sigset_t stop_signals, old_mask, none;
  sigemptyset(&stop_signals);
  for (int s : cleanup_signals) sigaddset(&stop_signals, s);
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  // A write of its messages into a pipe that no one reads any more stops it
  // as an interrupt does.
  struct sigaction sa, before[std::size(cleanup_signals)];
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = stop_compiler_and_die;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(cleanup_signals); ++i) {
    sigaction(cleanup_signals[i], nullptr, &before[i]);
    if (before[i].sa_handler != SIG_IGN) sigaction(cleanup_signals[i], &sa, nullptr);
  }

  sigprocmask(SIG_BLOCK, &stop_signals, &old_mask);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  if (rc == 0) compiler_group = pid;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (messages != nullptr) {
    close(pipe_fds[1]);
    // Its end comes when the command and whatever it started have ended.
    if (rc == 0) {
      relay_messages(pipe_fds[0], messages, relay);
    } else {
      close(pipe_fds[0]);
    }
  }
  int result = -1;
  if (rc != 0) {
    *error = "cannot run " + what + " '" + words[0] + "': " + strerror(rc);
  } else {
    int status = 0;
    wait_for_child(pid, &status);
    compiler_group = 0;
    if (WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else {
      *error = what + " '" + words[0] + "' was ended by signal " + std::to_string(WTERMSIG(status));
    }
  }
  for (size_t i = 0; i < std::size(cleanup_signals); ++i)
    sigaction(cleanup_signals[i], &before[i], nullptr);
  return result;
}

pid_t fork_answering(int *fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(fds[0]);
    close(fds[1]);
    errno = error;
    return -2;
  }
  close(fds[pid == 0 ? 0 : 1]);
  *fd = fds[pid == 0 ? 1 : 0];
  return pid;
}

bool wait_for_child(pid_t pid, int *status) {
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string signal_of(int status) {
  return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
}

bool run_step(const std::vector<std::string> &words, const std::string &what,
              const std::string &cwd, std::string *error, const std::string &output) {
  int status = run_command(words, what, cwd, error, output);
  if (status > 0)
    *error = what + " '" + words[0] + "' failed with exit status " + std::to_string(status);
  return status == 0;
}

bool on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0 && is_file(dir + "/" + name)) return true;
    start = end + 1;
  }
  return false;
}
