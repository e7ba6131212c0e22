// How a command ends: its message and exit status, its output.
#include "common/command_result.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common/messages.h"

int fail(int status, const std::string &what, const std::string &file, const std::string &reason) {
  print_error(what + " '" + file + "': " + reason);
  return status;
}

// For "target add" the line ends "(bindlet target add --help)", for "" it ends "(bindlet --help)".
int usage_error(const std::string &command, const std::string &message) {
  print_error(message + " (bindlet " + (command.empty() ? "" : command + " ") + "--help)");
  return exit_usage;
}

int print_output(const std::string &text) {
  // Cleared so that an errno left by an earlier call is not reported. If the stream failed before
  // this call and nothing sets errno now, EIO is reported.
  errno = 0;
  size_t written = fwrite(text.data(), 1, text.size(), stdout);
  int flushed = fflush(stdout);
  if (written == text.size() && flushed == 0 && !ferror(stdout)) return exit_ok;
  print_error(std::string("cannot write standard output: ") + strerror(errno != 0 ? errno : EIO));
  return exit_output;
}
