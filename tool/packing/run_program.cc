// bindlet run: the executable of build made in a private folder and run. On
// Linux bindlet copies it into an anonymous memory file, removes the folder
// and becomes the executable (or qemu-user running it): the process, its
// streams, its signals, its environment and its exit status are then the
// executable's own. wine needs a file on disk: the executable runs as a child,
// which gets the signals sent to bindlet, and the folder goes when it ends.
#include "packing/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/target_arch.h"
#include "packing/pack.h"
#include "packing/pack_target.h"
#include "packing/record_writer.h"
#include "targets/target.h"
#include "targets/target_commands.h"

extern char **environ;

// The path that the executable of program takes for its own: the program's
// file, with its links resolved as the system resolves an executable's path,
// in the form of the target's system (wine's drive Z: is /). "-" is a file
// of the current folder.
static std::string own_path_of(const std::string &program, bool windows) {
  std::string path = program;
  char resolved[PATH_MAX];
  if (program != "-" && realpath(program.c_str(), resolved) != nullptr) {
    path = resolved;
  } else if (program.empty() || program[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + program;
  }
  if (!windows) return path;
  for (char &c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

// The executable's file name in the private folder: PROGRAM's, less its last
// extension, with the target's suffix.
static std::string executable_name(const std::string &program, const std::string &suffix) {
  std::string name = program == "-" ? "program" : base_name(program);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + suffix;
}

// A copy of the file at path in an anonymous memory file that programs may
// run from (the folder for temporary files may not let them), closed on exec
// when close_on_exec. Returns its descriptor, or -1 with the reason.
static int copy_to_memory_file(const std::string &path, bool close_on_exec, std::string *error) {
  std::string bytes;
  if (!read_file(path, UINT64_MAX, &bytes, error)) return -1;
  int fd = memfd_create(base_name(path).c_str(), close_on_exec ? MFD_CLOEXEC : 0);
  if (fd < 0) {
    *error = strerror(errno);
    return -1;
  }
  if (!write_all(fd, bytes.data(), bytes.size())) {
    *error = strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// wine's command for a 64-bit executable: wine64, on PATH or where Debian's
// wine64 package puts it, else the wine that chooses for itself.
static std::string wine_command() {
  if (on_path("wine64")) return "wine64";
  if (is_file("/usr/lib/wine/wine64")) return "/usr/lib/wine/wine64";
  return "wine";
}

// The words that run the executable at exe for opt's target: itself, or under
// qemu-user (with the sysroot of a shared build) or wine, then the program's
// arguments. argv0 is its own argv[0].
static std::vector<std::string> command_of(const options &opt, const std::string &exe,
                                           const std::string &argv0) {
  std::vector<std::string> words;
  const target_arch *arch = foreign_target(opt);
  if (arch != nullptr && system_of(*arch).static_only) {
    words = {wine_command(), exe};
  } else if (arch != nullptr) {
    words = {qemu_of(*arch), "-0", argv0};
    if (!opt.static_link) {
      target_folder folder = target_folder_of(target_prefix_of(opt), *arch);
      words.insert(words.end(), {"-L", folder.sysroot});
    }
    words.push_back(exe);
  } else {
    words = {argv0};
  }
  words.insert(words.end(), opt.arguments.begin(), opt.arguments.end());
  return words;
}

static std::vector<char *> argv_of(std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

// Ends bindlet as status, from waitpid, ended the child: with its exit
// status, or by its signal.
[[noreturn]] static void end_as(int status) {
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, WTERMSIG(status));
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

static volatile pid_t running_child = -1;

// Passes a signal that another process sent bindlet to the child; one from
// the terminal reached the child as well, being sent to the whole group.
static void forward_signal(int signal_number, siginfo_t *info, void *) {
  if (running_child > 0 && info->si_code <= 0) kill(running_child, signal_number);
}

// Runs words as a child, which gets the signals sent to bindlet, removes dir
// once it has ended, and ends as it ended. Returns only when it cannot start,
// the exit status after the message.
static int run_as_child(std::vector<std::string> words, const std::string &dir) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = forward_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigset_t forwarded, before;
  sigemptyset(&forwarded);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaction(s, &sa, nullptr);
    sigaddset(&forwarded, s);
  }
  std::vector<char *> argv = argv_of(words);
  fflush(nullptr);
  // Held until the child's pid is known, so that none is lost in between.
  sigprocmask(SIG_BLOCK, &forwarded, &before);
  pid_t pid = fork();
  if (pid == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execvp(argv[0], argv.data());
    fprintf(stderr, "bindlet: error: cannot run '%s': %s\n", visible(words[0]).c_str(),
            strerror(errno));
    _exit(127);
  }
  int fork_errno = errno;
  if (pid > 0) running_child = pid;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    remove_tree(dir);
    return fail(exit_compiler, "cannot run", words[0], strerror(fork_errno));
  }
  int status = 0;
  wait_for_child(pid, &status);
  remove_tree(dir);
  end_as(status);
}

int run_program(const command_line &, options *opt) {
  if (opt->operands.empty()) return usage_error(opt->command, "no program given");
  const std::string program = opt->operands[0];
  // The executable's name needs the target's row before the pack runs:
  // taken as the pack takes it, so that an alias is told once (the pack then
  // sees Debian's name). An unknown one is left to the pack's check.
  if (!opt->target.empty() && opt->target_row == nullptr) {
    if (const target_arch *arch = take_target_arch(opt->target)) {
      opt->target = arch->name;
      opt->target_row = arch;
    }
  }
  const target_arch *arch = opt->target_row;
  bool windows = arch != nullptr && system_of(*arch).static_only;
  std::string error;
  std::string dir = make_temp_dir(temp_root() + "/bindlet-run-", &error);
  if (dir.empty()) return fail(exit_output, "cannot write", temp_root(), error);
  int dir_slot = remove_on_signal(dir);
  opt->no_key = true;
  opt->output = dir + "/" + executable_name(program, windows ? ".exe" : "");
  int exe_slot = remove_on_signal(opt->output);
  opt->own_path = own_path_of(program, windows);
  pack_goal goal;
  // The warnings would come before the program's own messages on its
  // standard error: -v asks for them.
  goal.warnings_only_verbose = true;
  int status = pack_program(opt, goal);
  if (status != exit_ok) {
    remove_tree(dir);
    return status;
  }
  std::string argv0 = opt->own_path;
  if (windows) return run_as_child(command_of(*opt, opt->output, argv0), dir);

  // Under qemu-user the copy is read by its name in /proc, which the
  // emulator opens once it runs: it stays open through the exec.
  bool emulated = foreign_target(*opt) != nullptr;
  int fd = copy_to_memory_file(opt->output, !emulated, &error);
  remove_tree(dir);
  forget_on_signal(exe_slot);
  forget_on_signal(dir_slot);
  if (fd < 0) return fail(exit_output, "cannot run", program, error);
  std::vector<std::string> words =
      command_of(*opt, emulated ? "/proc/self/fd/" + std::to_string(fd) : "", argv0);
  std::vector<char *> argv = argv_of(words);
  for (int s : cleanup_signals) signal(s, SIG_DFL);
  fflush(nullptr);
  if (emulated) {
    execvp(argv[0], argv.data());
  } else {
    fexecve(fd, argv.data(), environ);
  }
  return fail(exit_compiler, "cannot run", emulated ? words[0] : program, strerror(errno));
}
