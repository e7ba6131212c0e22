// Runs the system C++ compiler on a record source written to a private
// temporary folder, which is removed again whatever happens.
#include "compile.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config.h"
#include "files.h"
#include "messages.h"
#include "text.h"

extern char **environ;

static bool is_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder that holds the running bindlet command, or "" when unknown.
static std::string command_dir() {
  std::string path(4096, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return dir_name(path);
    }
    path.resize(path.size() * 2);
  }
}

// dir joined with the relative path rel, its ".." taken away against dir's
// own components. dir is a real path, with no link in it, so that this names
// the same folder as the plain join.
static std::string joined_path(const std::string &dir, const std::string &rel) {
  std::string path = dir;
  size_t i = 0;
  while (i < rel.size()) {
    size_t end = rel.find('/', i);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(i, end - i);
    if (part == "..") {
      size_t slash = path.find_last_of('/');
      path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    } else if (!part.empty() && part != ".") {
      path += (path.empty() || path.back() != '/' ? "/" : "") + part;
    }
    i = end + 1;
  }
  return path;
}

bool find_launcher(const launcher_files *build_tree, launcher_files *files, std::string *error) {
  launcher_files place;
  if (build_tree != nullptr) {
    place = *build_tree;
  } else {
    std::string here = command_dir();
    place = {joined_path(here, BINDLET_INSTALL_LIBDIR), joined_path(here, BINDLET_INSTALL_INCLUDEDIR),
             joined_path(here, BINDLET_INSTALL_SOURCEDIR)};
  }
  if (is_file(place.libdir + "/" BINDLET_LAUNCHER_LIBRARY) &&
      is_file(place.includedir + "/record.h")) {
    *files = place;
    return true;
  }
  *error = "cannot find the launcher: looked for " BINDLET_LAUNCHER_LIBRARY " in '" + place.libdir +
           "' and for record.h in '" + place.includedir + "'";
  return false;
}

static std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> user_flags() {
  std::vector<std::string> flags;
  for (const char *variable : {"CXXFLAGS", "LDFLAGS"}) {
    const char *value = getenv(variable);
    std::vector<std::string> words = split_words(value != nullptr ? value : "");
    flags.insert(flags.end(), words.begin(), words.end());
  }
  return flags;
}

std::vector<std::string> compiler_command() {
  const char *cxx = getenv("CXX");
  std::vector<std::string> words = split_words(cxx != nullptr ? cxx : "");
  if (words.empty()) words = split_words(BINDLET_DEFAULT_COMPILER);
  return words;
}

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

// Passes what comes from fd on to standard error until its end, keeping the
// last bytes of it in *kept; closes fd.
static void relay_messages(int fd, std::string *kept) {
  const size_t keep = 64 * 1024;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t length = static_cast<size_t>(n);
    for (size_t done = 0; done < length;) {
      ssize_t w = write(STDERR_FILENO, buffer + done, length - done);
      if (w < 0 && errno == EINTR) continue;
      // Standard error closed or full: the messages are still kept.
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    kept->append(buffer, length);
    if (kept->size() > 2 * keep) kept->erase(0, kept->size() - keep);
  }
  close(fd);
}

int run_command(const std::vector<std::string> &words, const std::string &what,
                const std::string &cwd, std::string *error, const std::string &output,
                std::string *messages) {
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
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  struct sigaction sa, old_int, old_term, old_hup;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = stop_compiler_and_die;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);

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
      relay_messages(pipe_fds[0], messages);
    } else {
      close(pipe_fds[0]);
    }
  }
  int result = -1;
  if (rc != 0) {
    *error = "cannot run " + what + " '" + words[0] + "': " + strerror(rc);
  } else {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    compiler_group = 0;
    if (WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else {
      *error = what + " '" + words[0] + "' was ended by signal " +
               std::to_string(WTERMSIG(status));
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  return result;
}

std::string temp_root() {
  const char *t = getenv("TMPDIR");
  return t != nullptr && t[0] != '\0' ? t : "/tmp";
}

// word as the shell would need it to take it back unchanged: as it is when
// it holds nothing the shell acts on, else quoted.
static std::string shell_word(const std::string &word) {
  bool plain = !word.empty();
  for (char c : word) {
    if (!isalnum(static_cast<unsigned char>(c)) && strchr("+-./=:,_@%", c) == nullptr)
      plain = false;
  }
  return plain ? word : shell_quoted(word);
}

// ENOSPC or EDQUOT when the compiler's messages say that a file system had
// no room left, else 0. The compiler and the tools it runs may say it in the
// language of the environment's locale, and bindlet's strerror in English.
static int space_error_in(const std::string &messages) {
  locale_t environment = newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(0));
  int found = 0;
  for (int e : {ENOSPC, EDQUOT}) {
    if (found == 0 && (messages.find(strerror(e)) != std::string::npos ||
                       (environment != static_cast<locale_t>(0) &&
                        messages.find(strerror_l(e, environment)) != std::string::npos)))
      found = e;
  }
  if (environment != static_cast<locale_t>(0)) freelocale(environment);
  return found;
}

bool build_executable(const std::string &record_source, const launcher_files &files,
                      const build_settings &settings, const std::string &output_path,
                      std::string *error, bool *write_failed) {
  *write_failed = false;
  const std::vector<std::string> &static_archives = settings.static_archives;
  std::string dir = temp_root() + "/bindlet-XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    *error = "cannot make a temporary folder in '" + temp_root() + "': " + strerror(errno);
    return false;
  }
  int dir_slot = remove_on_signal(dir);
  // A fixed name inside the folder: the compiler records the source's name in
  // the executable, which must not depend on the folder.
  std::string source = dir + "/record.cc";
  int source_slot = remove_on_signal(source);

  bool ok = false;
  int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  pending_output pending{source, source, fd};
  if (fd < 0) {
    *error = "cannot write '" + source + "': " + strerror(errno);
    *write_failed = true;
  } else if (!write_output(&pending, record_source, error)) {
    *error = "cannot write '" + source + "': " + *error;
    *write_failed = true;
    close(fd);
  } else if (close(fd) != 0) {
    *error = "cannot write '" + source + "': " + strerror(errno);
    *write_failed = true;
  } else {
    std::vector<std::string> cmd = settings.compiler.empty() ? compiler_command() : settings.compiler;
    const char *flags[] = {"-std=c++17", "-O0", "-w"};
    cmd.insert(cmd.end(), flags, flags + 3);
    // A target's launcher library is never sanitized: it takes only its sysroot.
    std::vector<std::string> launcher_flags =
        settings.compiler.empty() ? split_words(BINDLET_LAUNCHER_FLAGS) : settings.target_flags;
    cmd.insert(cmd.end(), launcher_flags.begin(), launcher_flags.end());
    // The launcher library carries its debugging information, which an
    // executable shipped to users has no use for: it is a fifth of its size.
    if (!settings.debug) cmd.push_back("-s");
    if ((settings.routines || settings.data) && !settings.system_routine_hooks) {
      std::vector<std::string> hooks = split_words(
          static_archives.empty() ? BINDLET_ROUTINE_LINK_FLAGS : BINDLET_STATIC_ROUTINE_LINK_FLAGS);
      cmd.insert(cmd.end(), hooks.begin(), hooks.end());
    }
    std::vector<std::string> flags_of_user = user_flags();
    cmd.insert(cmd.end(), flags_of_user.begin(), flags_of_user.end());
    cmd.push_back("-I" + files.includedir);
    cmd.push_back("-o");
    cmd.push_back(output_path);
    cmd.push_back(source);
    cmd.push_back(files.libdir + "/" +
                  (settings.launcher_library.empty() ? std::string(BINDLET_LAUNCHER_LIBRARY)
                                                     : settings.launcher_library));
    if (static_archives.empty()) {
      // libsodium and zlib come from their archives: each shared library costs a
      // packed program more start-up time than the code it brings.
      const char *libs[] = {"-lregina", "-Wl,-Bstatic", "-lsodium", "-lz", "-Wl,-Bdynamic"};
      cmd.insert(cmd.end(), libs, libs + 5);
      // LZ4 too, from its archive, for a record with a tokenized image.
      if (settings.precompiled || settings.data) cmd.insert(cmd.end() - 1, "-llz4");
    } else {
      cmd.insert(cmd.end(), static_archives.begin(), static_archives.end());
      // The C++ runtime too, should the launcher ever need it: the executable
      // is to depend on nothing but the C library.
      cmd.push_back("-static-libstdc++");
      cmd.push_back("-static-libgcc");
    }
    cmd.insert(cmd.end(), settings.system_libraries.begin(), settings.system_libraries.end());
    if (settings.verbose) {
      std::string line;
      for (const std::string &word : cmd) line += (line.empty() ? "" : " ") + shell_word(word);
      fprintf(stderr, "%s\n", visible(line).c_str());
    }
    // A full disk fails the compiler or the linker as any error does: its
    // message tells it from a fault of the compiler.
    std::string messages;
    int status = run_command(cmd, "the compiler", "", error, "", &messages);
    if (status == 0) {
      ok = true;
    } else if (int space_error = status > 0 ? space_error_in(messages) : 0) {
      *error = std::string(strerror(space_error)) + ": the compiler '" + cmd[0] +
               "' could not write the executable or its temporary files (exit status " +
               std::to_string(status) + ")";
      *write_failed = true;
    } else if (status > 0) {
      *error = "the compiler '" + cmd[0] + "' failed with exit status " + std::to_string(status);
    }
  }
  unlink(source.c_str());
  forget_on_signal(source_slot);
  rmdir(dir.c_str());
  forget_on_signal(dir_slot);
  return ok;
}
