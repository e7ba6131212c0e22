// The syntax check through RexxStart's tokenize-only mode: with the single
// argument "//T" the interpreter parses an in-memory program, reports a syntax
// error with its own message and a negative status, and runs nothing.
#include "syntax_check.h"

#include <rexxsaa.h>
#include <signal.h>

#include "messages.h"
#include "rexx_text.h"

// The errors that stop the interpreter without saying anything of the
// program: failure during initialization, interrupted, resources exhausted,
// failure in a system service, interpretation error.
static bool is_syntax_error(long status) {
  switch (-status) {
    case 3: case 4: case 5: case 48: case 49:
      return false;
    default:
      return true;
  }
}

// The interpreter sets handlers of its own for SIGINT, SIGTERM and SIGHUP and
// leaves them in place. While it runs, the signals wait, blocked; then
// bindlet's handlers are put back, and a signal that came meanwhile reaches
// them, which remove what bindlet has begun to write.
struct saved_signals {
  static const int first = 1, last = 31;
  struct sigaction actions[last + 1];
  sigset_t mask;
  saved_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, &mask);
    for (int sig = first; sig <= last; ++sig) sigaction(sig, nullptr, &actions[sig]);
  }
  ~saved_signals() {
    for (int sig = first; sig <= last; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &actions[sig], nullptr);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
};

syntax_status check_syntax(const std::string &text, const std::string &name, std::string *error) {
  if (!program_has_clause(text.data(), text.size())) return syntax_ok;
  saved_signals signals;
  std::string shown = visible(name);
  std::string copy = text;
  char tokenize_only[] = "//T";
  RXSTRING arg;
  MAKERXSTRING(arg, tokenize_only, 3);
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], &copy[0], copy.size());
  MAKERXSTRING(instore[1], nullptr, 0);
  char result_buffer[256];
  RXSTRING result;
  MAKERXSTRING(result, result_buffer, sizeof result_buffer);
  short return_code = 0;
  long status = static_cast<long>(RexxStart(1, &arg, &shown[0], instore, "SYSTEM", RXCOMMAND,
                                            nullptr, &return_code, &result));
  // The interpreter hands back the tokenized image, and any result it made.
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
  if (result.strptr != nullptr && result.strptr != result_buffer) RexxFreeMemory(result.strptr);
  if (status == 0) return syntax_ok;
  if (status < 0 && is_syntax_error(status)) return syntax_error;
  *error = "the interpreter could not finish its syntax check (error " +
           std::to_string(status < 0 ? -status : status) +
           "); --no-check packs the program unchecked";
  return syntax_unchecked;
}
