// Runs the system C++ compiler on a record source written to a private
// temporary folder, which is removed again whatever happens.
#include "packing/compile.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "config.h"

bool needs_lz4(const build_settings &settings) { return settings.precompiled || settings.data; }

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

std::vector<std::string> link_command(const launcher_files &files, const build_settings &settings,
                                      const std::string &source, const std::string &output_path) {
  const std::vector<std::string> &static_archives = settings.static_archives;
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
  // A shared build links its hooks always: through them the interpreter
  // reads the program itself as a file (launcher/bindlet_main.cc).
  if ((static_archives.empty() || settings.routines || settings.data) &&
      !settings.system_routine_hooks) {
    std::vector<std::string> hooks = split_words(
        static_archives.empty() ? BINDLET_ROUTINE_LINK_FLAGS : BINDLET_STATIC_ROUTINE_LINK_FLAGS);
    cmd.insert(cmd.end(), hooks.begin(), hooks.end());
  }
  cmd.insert(cmd.end(), settings.link_flags.begin(), settings.link_flags.end());
  std::vector<std::string> flags_of_user = user_flags();
  cmd.insert(cmd.end(), flags_of_user.begin(), flags_of_user.end());
  cmd.push_back("-I" + files.includedir);
  cmd.push_back("-o");
  cmd.push_back(output_path);
  cmd.push_back(source);
  cmd.insert(cmd.end(), settings.objects.begin(), settings.objects.end());
  cmd.push_back(files.libdir + "/" +
                (settings.launcher_library.empty() ? std::string(BINDLET_LAUNCHER_LIBRARY)
                                                   : settings.launcher_library));
  if (static_archives.empty()) {
    std::vector<std::string> libs = split_words(BINDLET_SHARED_LINK_FLAGS);
    if (!needs_lz4(settings))
      libs.erase(std::remove(libs.begin(), libs.end(), BINDLET_LZ4_LINK_FLAG), libs.end());
    cmd.insert(cmd.end(), libs.begin(), libs.end());
  } else {
    cmd.insert(cmd.end(), static_archives.begin(), static_archives.end());
    std::vector<std::string> runtime = split_words(BINDLET_STATIC_RUNTIME_LINK_FLAGS);
    cmd.insert(cmd.end(), runtime.begin(), runtime.end());
  }
  cmd.insert(cmd.end(), settings.system_libraries.begin(), settings.system_libraries.end());
  return cmd;
}

bool build_executable(const std::string &record_source, const launcher_files &files,
                      const build_settings &settings, const std::string &output_path,
                      std::string *error, bool *write_failed) {
  *write_failed = false;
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
    std::vector<std::string> cmd = link_command(files, settings, source, output_path);
    if (settings.verbose) {
      std::string line;
      for (const std::string &word : cmd) line += (line.empty() ? "" : " ") + shell_word(word);
      fprintf(stderr, "%s\n", visible(line).c_str());
    }
    // A full disk fails the compiler or the linker as any error does: its
    // message tells it from a fault of the compiler.
    // The headers that the record took, and the files that the linker read.
    if (!settings.link_trace.empty()) {
      for (const char *word : {"-MD", "-MF"}) cmd.push_back(word);
      cmd.push_back(settings.link_trace + ".d");
      cmd.push_back("-Wl,--trace");
    }
    std::string messages;
    int status = run_command(cmd, "the compiler", "", error, settings.link_trace, &messages);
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
