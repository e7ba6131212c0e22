// fork and exec with pipes for the three standard streams, read with poll so
// that neither pipe can fill up and stall the child.
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char **environ;

std::vector<std::string> merged_environment(const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &x : extra) {
      // Comparing up to and including the '=' matches whole names: with "TMPDIR=/x" in extra the
      // first 7 characters count, so "TMPDIR=/tmp" is dropped while "TMPDIR2=/y" stays.
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Everything exec needs is built before the fork; the parent then feeds input and collects output
// in one poll loop, and reaps the child only after that. A child that fails before or in exec
// sends its errno back and exits with 127.
process_result run_process(const std::vector<std::string> &argv, const process_options &options) {
  process_result r;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of the program, which gets only the copies made by dup2.
  // If it inherited in[1], its own standard input would never reach end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  std::vector<std::string> env = merged_environment(options.env);
  std::vector<char *> envp, args;
  // These pointers go into the strings of env, which must stay alive and unchanged until exec.
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  if (!options.argv0.empty()) words[0] = options.argv0;
  for (std::string &w : words) args.push_back(&w[0]);
  args.push_back(nullptr);
  // Whatever the child cannot do before exec comes back through this pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (options.close_stdout) {
      close(1);
    } else if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, 1) < 0) {
        int e = errno;
        if (write(report[1], &e, sizeof e) < 0) _exit(127);
        _exit(127);
      }
    } else {
      dup2(out[1], 1);
    }
    if (options.close_stderr)
      close(2);
    else
      dup2(err[1], 2);
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its first
    // run on.
    signal(SIGPIPE, SIG_DFL);
    // The folder changes after stdout_path is opened, so a relative stdout_path is taken from the
    // parent's folder, but a relative argv[0] with a slash from cwd.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      int e = errno;
      if (write(report[1], &e, sizeof e) < 0) _exit(127);
      _exit(127);
    }
    const std::string &file = argv[0];
    if (file.find('/') != std::string::npos) {
      execve(file.c_str(), args.data(), envp.data());
    } else {
      // execvp takes no environment argument: it searches the PATH in environ and passes environ
      // on, so a PATH in options.env decides the search too.
      environ = envp.data();
      execvp(file.c_str(), args.data());
    }
    int e = errno;
    if (write(report[1], &e, sizeof e) < 0) _exit(127);
    _exit(127);
  }
  // While the parent held a write end of out or err, reading it would never give end of file and
  // the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(report[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return r;
  }

  size_t written = 0;
  int in_fd = in[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of more than the pipe holds could stall here while the child waits for its
    // output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // A child may exit without reading its input; the write must then fail with EPIPE instead of
  // killing the tests.
  signal(SIGPIPE, SIG_IGN);
  int out_fd = out[0], err_fd = err[0];
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // On such an error the rest of the input counts as written, which closes the pipe below;
        // EAGAIN just waits for the next poll.
        if (w < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  // A successful exec closes the write end, so this reads 0 bytes; a full int is the errno of a
  // failed step.
  if (read(report[0], &exec_error, sizeof exec_error) == sizeof exec_error) {
    ADD_FAILURE() << "cannot run '" << argv[0] << "': " << strerror(exec_error);
  }
  close(report[0]);
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

temp_dir::temp_dir() {
  const char *t = getenv("TMPDIR");
  std::string pattern =
      std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/bindlet-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
  path = pattern;
}

temp_dir::~temp_dir() {
  if (path.size() > 5) run_process({"rm", "-rf", path});
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // An empty file inserts nothing and sets only the failbit of s; str() still gives "".
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
