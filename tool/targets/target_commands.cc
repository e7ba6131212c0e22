// The target commands, each a row of the command table: the checks of their
// operands, which they share, and what each does with the folder of the
// targets (target.cc does the work).
#include "targets/target_commands.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "common/launcher_files.h"
#include "common/messages.h"
#include "targets/offline.h"

// path made absolute, from the current folder; "" after the message when
// that cannot be found.
static std::string absolute_path(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd(4096, '\0');
  if (getcwd(&cwd[0], cwd.size()) == nullptr) {
    print_error("cannot find the current folder: " + std::string(strerror(errno)));
    return "";
  }
  return cwd.substr(0, cwd.find('\0')) + "/" + path;
}

std::string target_prefix_of(const options &opt) {
  std::string error;
  std::string given = opt.target_prefix;
  const char *variable = getenv("BINDLET_TARGET_PREFIX");
  if (given.empty() && variable != nullptr) given = variable;
  if (given.empty()) {
    std::string prefix = default_target_prefix(&error);
    if (prefix.empty()) print_error(error);
    return prefix;
  }
  return absolute_path(given);
}

std::string target_add_command(const options &opt, const target_arch &arch) {
  std::string cmd = std::string("bindlet target add ") + arch.name;
  if (!opt.target_prefix.empty()) cmd += " --prefix " + opt.target_prefix;
  return cmd;
}

// Checks the operands of a target command, which name one architecture
// (takes_arch) or none, and finds the folder of the targets, in *prefix, and
// that architecture, in *arch. Returns nothing, or else the exit status after
// the message.
static std::optional<int> begin_target_command(const options &opt, bool takes_arch,
                                               std::string *prefix, const target_arch **arch) {
  if (takes_arch && opt.operands.empty()) {
    return usage_error(opt.command, "no architecture given");
  }
  size_t allowed = takes_arch ? 1 : 0;
  if (opt.operands.size() > allowed) {
    return usage_error(opt.command, "unexpected operand '" + opt.operands[allowed] + "'");
  }
  *prefix = target_prefix_of(opt);
  if (prefix->empty()) return exit_usage;
  if (!takes_arch) return std::nullopt;
  *arch = take_target_arch(opt.operands[0]);
  if (*arch == nullptr) {
    return unknown_arch(opt.command, opt.operands[0], "bindlet knows " + target_arch_names());
  }
  return std::nullopt;
}

int run_target_list(const command_line &, options *opt) {
  std::string prefix;
  const target_arch *arch = nullptr;
  if (std::optional<int> status = begin_target_command(*opt, false, &prefix, &arch)) {
    return *status;
  }
  std::string lines;
  for (const target_arch *a : list_targets(prefix)) {
    lines += std::string(a->name) + " " + target_folder_of(prefix, *a).sysroot + "\n";
  }
  return print_output(lines);
}

// target remove --all: every architecture's folder under the prefix, set up
// completely or not, and the prefix itself once empty.
static int remove_all_targets(const options &opt) {
  std::string prefix;
  const target_arch *arch = nullptr;
  if (std::optional<int> status = begin_target_command(opt, false, &prefix, &arch)) {
    return *status;
  }
  std::string error;
  for (size_t i = 0; i < target_arch_count; ++i) {
    const target_arch &a = target_arch_table[i];
    struct stat st;
    if (lstat(target_folder_of(prefix, a).dir.c_str(), &st) != 0) continue;
    if (!remove_target(a, prefix, &error)) {
      return fail(exit_output, "cannot remove the target", a.name, error);
    }
  }
  rmdir(prefix.c_str());
  return exit_ok;
}

int run_target_remove(const command_line &, options *opt) {
  if (opt->all) {
    if (!opt->operands.empty()) {
      return usage_error(opt->command, "give an architecture or --all, not both");
    }
    return remove_all_targets(*opt);
  }
  std::string prefix;
  const target_arch *arch = nullptr;
  if (std::optional<int> status = begin_target_command(*opt, true, &prefix, &arch)) {
    return *status;
  }
  std::string error;
  target_folder folder = target_folder_of(prefix, *arch);
  struct stat st;
  if (lstat(folder.dir.c_str(), &st) != 0 && errno == ENOENT) {
    return fail(exit_compiler, "cannot remove the target", arch->name,
                "it is not set up in '" + prefix + "'");
  }
  if (!remove_target(*arch, prefix, &error)) {
    return fail(exit_output, "cannot remove the target", arch->name, error);
  }
  return exit_ok;
}

int run_target_fetch(const command_line &, options *opt) {
  if (opt->operands.empty()) return usage_error(opt->command, "no architecture given");
  if (opt->operands.size() > 1) {
    return usage_error(opt->command, "unexpected operand '" + opt->operands[1] + "'");
  }
  if (opt->output.empty()) return usage_error(opt->command, "no folder given (-o DIR)");
  const target_arch *arch = take_target_arch(opt->operands[0]);
  if (arch == nullptr) {
    return unknown_arch(opt->command, opt->operands[0], "bindlet knows " + target_arch_names());
  }
  download_route route;
  route.keep = absolute_path(opt->output);
  if (route.keep.empty()) return exit_usage;
  route.verbose = opt->verbose;
  route.arch = arch->name;
  set_download_route(route);
  std::string error;
  if (!fetch_target(*arch, route.keep, &error)) {
    return fail(exit_compiler, "cannot fetch the target", arch->name, error);
  }
  return exit_ok;
}

int run_target_add(const command_line &, options *opt) {
  std::string prefix;
  const target_arch *arch = nullptr;
  if (std::optional<int> status = begin_target_command(*opt, true, &prefix, &arch)) {
    return *status;
  }
  download_route route;
  route.from = absolute_path(opt->from);
  if (!opt->from.empty() && route.from.empty()) return exit_usage;
  route.verbose = opt->verbose;
  route.arch = arch->name;
  set_download_route(route);
  std::string error;
  // The launcher's sources come with it: beside the installed bindlet, or in
  // the source tree for the build tree's.
  launcher_files files;
  if (!find_launcher(build_tree_launcher(), &files, &error) ||
      !add_target(*arch, prefix, files.sourcedir, &error)) {
    return fail(exit_compiler, "cannot set up the target", arch->name, error);
  }
  return print_output(std::string(arch->name) + " " + target_folder_of(prefix, *arch).sysroot +
                      "\n");
}
