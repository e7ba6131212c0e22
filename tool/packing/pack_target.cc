// The target that packing is for, as build and record see it: the set-up
// the executable links with, and the interpreter of that target that checks
// the syntax and makes the tokenized image at pack time.
#include "packing/pack_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"
#include "config.h"
#include "packing/compile.h"
#include "packing/precompile.h"
#include "packing/syntax_check.h"
#include "targets/interpreter_build.h"
#include "targets/target_commands.h"
#include "targets/target_setup.h"

std::optional<int> set_up_target(const options &opt, const target_arch &arch, const char *what,
                                 target_folder *folder) {
  std::string prefix = target_prefix_of(opt);
  if (prefix.empty()) return exit_usage;
  *folder = target_folder_of(prefix, arch);
  if (target_is_set_up(*folder)) return std::nullopt;
  return fail(exit_compiler, what, opt.output,
              std::string("the target ") + arch.name + " is not set up in '" + prefix + "': run '" +
                  target_add_command(opt, arch) + "'");
}

const target_arch *foreign_target(const options &opt) {
  const target_arch *arch = opt.target_row;
  return arch == host_target_arch() ? nullptr : arch;
}

const target_arch *linked_set_up(const options &opt) {
  const target_arch *arch = foreign_target(opt);
  return arch == nullptr && opt.static_link ? host_target_arch() : arch;
}

bool is_standalone(const options &opt) {
  const target_arch *arch = foreign_target(opt);
  return opt.static_link || (arch != nullptr && system_of(*arch).static_only);
}

link_choice link_choice_of(const options &opt, bool lz4, bool loads_packages) {
  link_choice choice;
  const target_arch *arch = foreign_target(opt);
  choice.windows = arch != nullptr && system_of(*arch).static_only;
  choice.standalone = is_standalone(opt);
  // Only a record with a key links the disclosure, and libsodium with it.
  choice.key_check = !opt.no_key;
  choice.lz4 = lz4;
  choice.regutil = loads_packages && choice.standalone;
  return choice;
}

const char no_host_interpreter[] =
    "bindlet has no standalone interpreter for this machine's architecture";

std::optional<int> find_standalone_checker(const options &opt, const char *what,
                                           std::vector<std::string> *checker) {
  std::string prefix = target_prefix_of(opt);
  if (prefix.empty()) return exit_usage;
  // A target that is not set up is told first: it is the first thing to do.
  const target_arch *arch = foreign_target(opt);
  target_folder folder;
  if (arch != nullptr) {
    if (std::optional<int> status = set_up_target(opt, *arch, what, &folder)) return *status;
  }
  const target_arch *host = host_target_arch();
  if (host != nullptr) {
    std::string tokenizer = standalone_tokenizer(*host, target_folder_of(prefix, *host));
    if (!tokenizer.empty()) {
      *checker = {tokenizer};
      return std::nullopt;
    }
  }
  if (arch != nullptr && arch->qemu[0] != '\0' && on_path(qemu_of(*arch))) {
    std::string tokenizer = standalone_tokenizer(*arch, folder);
    if (!tokenizer.empty()) {
      *checker = {qemu_of(*arch), tokenizer};
      return std::nullopt;
    }
  }
  if (host == nullptr) return fail(exit_compiler, what, opt.output, no_host_interpreter);
  return fail(exit_compiler, what, opt.output,
              std::string("the syntax check runs the standalone interpreter, which is not set "
                          "up in '") +
                  prefix + "': run '" + target_add_command(opt, *host) + "'");
}

std::string interpreter_of(const options &opt) {
  const target_arch *arch = foreign_target(opt);
  if (!is_standalone(opt)) {
    std::string release = BINDLET_HOST_REGINA_VERSION;
    return "the system's Regina" + (release.empty() ? "" : " " + release) + " (libregina3" +
           (arch != nullptr ? std::string(" of ") + arch->name : "") + ", a shared library)";
  }
  if (arch == nullptr) arch = host_target_arch();
  return std::string("Regina ") + standalone_release(BINDLET_HOST_REGINA_VERSION).version +
         ", built by the set-up of " + (arch != nullptr ? arch->name : "this machine") +
         " from Debian's source with bindlet's patches";
}

bool standalone_takes(const options &opt, const std::string &text, const std::string &name) {
  const target_arch *host = host_target_arch();
  std::string prefix = target_prefix_of(opt);
  if (host == nullptr || prefix.empty()) return false;
  std::string tokenizer = standalone_tokenizer(*host, target_folder_of(prefix, *host));
  if (tokenizer.empty()) return false;
  // Its own message of the error, if any, would only repeat the system's.
  int saved = dup(2);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || null_fd < 0) {
    if (saved >= 0) close(saved);
    if (null_fd >= 0) close(null_fd);
    return false;
  }
  fflush(stderr);
  dup2(null_fd, 2);
  std::string error;
  syntax_status status = check_syntax_with({tokenizer}, text, name, &error);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(null_fd);
  return status == syntax_ok;
}

std::optional<int> make_image_for_build(const options &opt, const char *what,
                                        const std::string &program, std::string *image, bool *made,
                                        std::string *error) {
  const target_arch *arch = linked_set_up(opt);
  if (arch == nullptr && !opt.static_link) {
    *made = make_tokenized_image(program, image, error);
    return std::nullopt;
  }
  if (arch == nullptr) return fail(exit_compiler, what, opt.output, no_host_interpreter);
  target_folder folder;
  if (std::optional<int> status = set_up_target(opt, *arch, what, &folder)) return *status;
  std::string qemu = qemu_of(*arch);
  bool native = arch == host_target_arch();
  if (!native && !on_path(qemu)) {
    return fail(exit_compiler, what, opt.output,
                std::string("--precompile has the interpreter of ") + arch->name +
                    " make the image under qemu-user, and '" + qemu +
                    "' is not installed: install the package qemu-user-static");
  }
  // The tokenizer is made and run where the executable goes: a folder for
  // temporary files may not let programs run from it (noexec), and qemu-user
  // reads it either way. Else, as for a record written to standard output,
  // in the folder for temporary files; the build then says what is wrong
  // with the output's.
  std::vector<std::string> folders;
  if (opt.output != "-") folders.push_back(dir_name(opt.output));
  folders.push_back(temp_root());
  if (opt.static_link) {
    std::string tokenizer = standalone_tokenizer(*arch, folder);
    if (tokenizer.empty()) {
      return fail(exit_compiler, what, opt.output,
                  std::string("the standalone interpreter of ") + arch->name +
                      " is not built in '" + folder.dir + "': run '" +
                      target_add_command(opt, *arch) + "'");
    }
    std::vector<std::string> run;
    if (!native) run.push_back(qemu);
    run.push_back(tokenizer);
    *made = make_tokenized_image_with(run, folders, program, image, error);
    return std::nullopt;
  }
  launcher_files files;
  build_settings settings;
  if (!use_target(*arch, folder, false, &files, &settings, error)) {
    return fail(exit_compiler, what, opt.output, *error);
  }
  tokenizer_build t;
  t.runner = {qemu, "-L", folder.sysroot};
  t.compiler = settings.compiler;
  t.compiler.insert(t.compiler.end(), settings.target_flags.begin(), settings.target_flags.end());
  t.libraries = {BINDLET_INTERPRETER_LINK_FLAG};
  t.libraries.insert(t.libraries.end(), settings.system_libraries.begin(),
                     settings.system_libraries.end());
  *made = make_tokenized_image_by(t, folders, program, image, error);
  return std::nullopt;
}

// Appends to archives those of the target's sysroot that every static link
// takes: first, before libsodium's and zlib's; LZ4's when the record needs
// its decoder. False with the reason when one of them is missing.
static bool add_sysroot_archives(const target_arch &arch, const target_folder &folder,
                                 const build_settings &settings, std::vector<const char *> names,
                                 std::vector<std::string> *archives, std::string *error) {
  std::string lib = folder.sysroot + "/usr/lib/" + arch.multiarch + "/";
  names.insert(names.end(), {"libsodium.a", "libz.a"});
  if (needs_lz4(settings)) names.push_back("liblz4.a");
  for (const char *name : names) {
    if (!is_file(lib + name)) {
      *error =
          "cannot find the archive " + std::string(name) + " for a static build in '" + lib + "'";
      return false;
    }
    archives->push_back(lib + name);
  }
  return true;
}

bool use_target(const target_arch &arch, const target_folder &folder, bool with_archives,
                launcher_files *files, build_settings *settings, std::string *error) {
  if (!target_is_set_up(folder)) {
    *error = std::string("the target ") + arch.name + " is not set up in '" + folder.dir +
             "': run 'bindlet target add " + arch.name + "'";
    return false;
  }
  const target_system &system = system_of(arch);
  files->libdir = folder.libdir;
  settings->compiler = {compiler_of(arch)};
  settings->target_flags = system.sysroot_flags(folder);
  settings->system_libraries = system.system_libraries;
  settings->system_routine_hooks = system.links_routine_hooks;
  if (with_archives && system.build_interpreter != nullptr) {
    // The standalone interpreter, built by the set-up, and the C library
    // itself: the executable needs nothing of the machine it runs on.
    interpreter_folder interpreter = interpreter_folder_of(folder);
    if (!interpreter_is_built(interpreter)) {
      *error = std::string("the standalone interpreter of ") + arch.name + " is not built in '" +
               folder.dir + "': run 'bindlet target add " + arch.name + "'";
      return false;
    }
    // Its launcher calls hooks that only the interpreter of the same
    // patches calls.
    if (!interpreter_is_current(arch, folder)) {
      *error = std::string("the standalone interpreter of ") + arch.name +
               " was built by another version of bindlet: run 'bindlet target add " + arch.name +
               "' to rebuild it";
      return false;
    }
    if (!is_file(folder.libdir + "/" BINDLET_STANDALONE_LAUNCHER_LIBRARY)) {
      *error = std::string("the launcher of the target ") + arch.name +
               " was built by another version of bindlet: run 'bindlet target add " + arch.name +
               "' to rebuild it";
      return false;
    }
    std::vector<std::string> *archives = &settings->static_archives;
    archives->clear();
    // The package table with regutil in it comes first, and wins over the
    // interpreter's own, which has no package.
    if (settings->function_packages)
      archives->insert(archives->end(), {BINDLET_REGUTIL_HOOK_LINK_FLAG, interpreter.regutil});
    archives->push_back(interpreter.regina);
    if (!add_sysroot_archives(arch, folder, *settings, {}, archives, error)) return false;
    settings->system_libraries = split_words(BINDLET_STANDALONE_LINK_FLAGS);
    settings->launcher_library = BINDLET_STANDALONE_LAUNCHER_LIBRARY;
    if (settings->function_packages) {
      std::vector<std::string> regutil = split_words(BINDLET_REGUTIL_LINK_FLAGS);
      settings->system_libraries.insert(settings->system_libraries.end(), regutil.begin(),
                                        regutil.end());
    }
  } else if (with_archives || system.static_only) {
    std::vector<std::string> *archives = &settings->static_archives;
    archives->clear();
    if (!add_sysroot_archives(arch, folder, *settings, {"libregina.a"}, archives, error))
      return false;
  }
  return true;
}
