// compare_processes: runs whole commands in turn, many times each, and reports
// the median wall time, the peak resident memory and the ratio of the median
// (and of the 90th percentile) of each other command to that of the first,
// the baseline.
//
//   compare_processes [--runs N] [--warmup N] [--cpu C[,C...]] [--same-output]
//                     NAME COMMAND ARGS... [::: NAME COMMAND ARGS...]...
//
// --cpu pins every command to the CPUs given.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> wall_ms;
  std::vector<long> peak_kib;
};

struct run_result {
  double wall_ms = 0;
  long peak_kib = 0;
  bool ok = false;
  std::string out;
};

[[noreturn]] void die(const std::string &message) {
  fprintf(stderr, "compare_processes: error: %s\n", message.c_str());
  exit(1);
}

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs c once with standard input from /dev/null and standard error discarded;
// standard output is kept when keep_output is set, else discarded too. The
// time runs from just before the spawn until the process has been reaped.
run_result run_once(const command &c, bool keep_output) {
  std::vector<char *> argv;
  for (const std::string &a : c.argv) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (keep_output && pipe2(pipe_fds, O_CLOEXEC) != 0) die("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (keep_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  run_result r;
  pid_t pid = 0;
  double start = now_ms();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot run '" + c.argv[0] + "': " + strerror(rc));
  if (keep_output) {
    close(pipe_fds[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) r.out.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("cannot wait for '" + c.argv[0] + "'");
  }
  r.wall_ms = now_ms() - start;
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t low = static_cast<size_t>(at);
  size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

long median_long(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void usage_and_exit() {
  fputs(
      "usage: compare_processes [--runs N] [--warmup N] [--cpu C[,C...]] [--same-output]\n"
      "                         NAME COMMAND ARGS... [::: NAME COMMAND ARGS...]...\n",
      stderr);
  exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 30, warmup = 3;
  std::string cpus;
  bool same_output = false;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--same-output") {
      same_output = true;
    } else if ((opt == "--runs" || opt == "--warmup" || opt == "--cpu") && i + 1 < argc) {
      if (opt == "--cpu") {
        cpus = argv[++i];
        continue;
      }
      int value = atoi(argv[++i]);
      if (opt == "--runs") runs = value;
      if (opt == "--warmup") warmup = value;
    } else {
      usage_and_exit();
    }
  }
  if (runs < 1 || warmup < 0) usage_and_exit();

  std::vector<command> commands;
  while (i < argc) {
    command c;
    c.name = argv[i++];
    while (i < argc && strcmp(argv[i], ":::") != 0) c.argv.push_back(argv[i++]);
    if (i < argc) ++i;
    if (c.argv.empty()) usage_and_exit();
    commands.push_back(c);
  }
  if (commands.empty()) usage_and_exit();

  // Children inherit the runner's CPU, so every command runs on the same core.
  if (!cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t at = 0; at < cpus.size();) {
      size_t comma = cpus.find(',', at);
      if (comma == std::string::npos) comma = cpus.size();
      int cpu = atoi(cpus.substr(at, comma - at).c_str());
      if (cpu < 0 || cpu >= CPU_SETSIZE) usage_and_exit();
      CPU_SET(cpu, &set);
      at = comma + 1;
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) die("cannot pin to CPU " + cpus);
  }

  std::string first_output;
  for (size_t k = 0; k < commands.size(); ++k) {
    run_result r = run_once(commands[k], same_output);
    if (!r.ok) die("'" + commands[k].name + "' failed");
    if (same_output && k == 0) first_output = r.out;
    if (same_output && r.out != first_output) {
      die("'" + commands[k].name + "' prints other output than '" + commands[0].name + "'");
    }
  }
  for (int w = 0; w < warmup; ++w) {
    for (const command &c : commands) run_once(c, false);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  double load_before = load[0];

  // In turn, and starting each round with the next command, so that neither
  // drift of the machine nor the order favours one of them.
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < commands.size(); ++k) {
      command &c = commands[(k + static_cast<size_t>(r)) % commands.size()];
      run_result result = run_once(c, false);
      if (!result.ok) die("'" + c.name + "' failed in run " + std::to_string(r + 1));
      c.wall_ms.push_back(result.wall_ms);
      c.peak_kib.push_back(result.peak_kib);
    }
  }
  getloadavg(load, 3);

  printf("# %d runs each after %d warm-up, in turn, on CPU %s of %ld online; load %.2f -> %.2f\n",
         runs, warmup, !cpus.empty() ? cpus.c_str() : "any", sysconf(_SC_NPROCESSORS_ONLN),
         load_before, load[0]);
  printf("%-24s %10s %10s %10s %10s %12s %12s\n", "command", "median_ms", "p10_ms", "p90_ms",
         "min_ms", "peak_kib_med", "peak_kib_max");
  for (const command &c : commands) {
    printf("%-24s %10.3f %10.3f %10.3f %10.3f %12ld %12ld\n", c.name.c_str(),
           quantile(c.wall_ms, 0.5), quantile(c.wall_ms, 0.1), quantile(c.wall_ms, 0.9),
           *std::min_element(c.wall_ms.begin(), c.wall_ms.end()), median_long(c.peak_kib),
           *std::max_element(c.peak_kib.begin(), c.peak_kib.end()));
  }
  for (size_t k = 1; k < commands.size(); ++k) {
    printf("ratio %s / %s = %.3f, p90 %.3f\n", commands[k].name.c_str(), commands[0].name.c_str(),
           quantile(commands[k].wall_ms, 0.5) / quantile(commands[0].wall_ms, 0.5),
           quantile(commands[k].wall_ms, 0.9) / quantile(commands[0].wall_ms, 0.9));
  }
  return 0;
}
