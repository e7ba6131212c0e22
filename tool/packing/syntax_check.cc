// The syntax check through RexxStart's tokenize-only mode: with the single
// argument "//T" the interpreter parses an in-memory program, reports a syntax
// error with its own message and a negative status, and runs nothing. It runs
// in a child process of its own, which leaves bindlet as it was whatever the
// interpreter does: it sets signal handlers of its own, keeps the memory of
// its parse, and could crash on a text that no test has shown it.
#include "packing/syntax_check.h"

#include <errno.h>
#include <fcntl.h>
#include <rexxsaa.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "rexx_text.h"

// The child's exit statuses: the text passed, it has a syntax error, or the
// interpreter stopped with error N that says nothing of the program (failure
// during initialization, interrupted, resources exhausted, failure in a
// system service, interpretation error), 100 + N; 99 for any other failure.
enum { child_ok = 0, child_syntax_error = 1, child_failed = 99, child_stopped = 100 };

long tokenize_program(const std::string &text, const std::string &name, RXSTRING *image) {
  std::string copy = text, shown = name;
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
  long status = static_cast<long>(
      RexxStart(1, &arg, &shown[0], instore, "SYSTEM", RXCOMMAND, nullptr, &return_code, &result));
  *image = instore[1];
  return status;
}

// The child's status for the interpreter's status on one text; 0 when it passed.
static int child_status_of(long status) {
  if (status == 0) return child_ok;
  switch (-status) {
    case 3:
    case 4:
    case 5:
    case 48:
    case 49:
      return child_stopped + static_cast<int>(-status);
    default:
      return status < 0 ? child_syntax_error : child_failed;
  }
}

// Checks the texts in turn, and before each writes its index to report, so
// that the last index there names the text that stopped the child, whatever
// stopped it. One process for them all: a fork and the interpreter's start
// cost more than the parse of a routine.
[[noreturn]] static void check_in_child(const std::vector<syntax_input> &inputs, int report) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    uint32_t index = static_cast<uint32_t>(i);
    if (write(report, &index, sizeof index) != sizeof index) _exit(child_failed);
    if (!program_has_clause(inputs[i].text->data(), inputs[i].text->size())) continue;
    RXSTRING image;
    int code = child_status_of(tokenize_program(*inputs[i].text, visible(inputs[i].name), &image));
    if (code != child_ok) _exit(code);
    if (image.strptr != nullptr) RexxFreeMemory(image.strptr);
  }
  _exit(child_ok);
}

// What the checker's exit status says; a checker ended by a signal is told
// by the caller.
static syntax_status status_of_exit(int code, std::string *error) {
  if (code == child_ok) return syntax_ok;
  if (code == child_syntax_error) return syntax_error;
  if (code > child_stopped) {
    *error = "the interpreter could not finish its syntax check (error " +
             std::to_string(code - child_stopped) + ")";
  } else {
    *error = "the interpreter could not finish its syntax check";
  }
  *error += "; --no-check packs the program unchecked";
  return syntax_unchecked;
}

syntax_status check_syntax(const std::string &text, const std::string &name, std::string *error) {
  size_t failed = 0;
  return check_syntax_each({{&text, name}}, &failed, error);
}

// The last index that the child wrote before it ended: the text it was at.
static size_t last_index_read(int fd, size_t none) {
  size_t last = none;
  uint32_t index = 0;
  ssize_t n;
  while ((n = read(fd, &index, sizeof index)) == sizeof index || (n < 0 && errno == EINTR)) {
    if (n > 0) last = index;
  }
  return last;
}

syntax_status check_syntax_each(const std::vector<syntax_input> &inputs, size_t *failed,
                                std::string *error) {
  *failed = inputs.size();
  bool any_clause = false;
  for (const syntax_input &input : inputs)
    any_clause = any_clause || program_has_clause(input.text->data(), input.text->size());
  if (!any_clause) return syntax_ok;
  int report = -1;
  pid_t pid = fork_answering(&report);
  if (pid < 0) {
    *error = std::string("cannot start the interpreter's syntax check: ") + strerror(errno);
    return syntax_unchecked;
  }
  if (pid == 0) check_in_child(inputs, report);
  size_t at = last_index_read(report, inputs.size());
  close(report);
  int status = 0;
  if (!wait_for_child(pid, &status)) {
    *error = std::string("cannot wait for the interpreter's syntax check: ") + strerror(errno);
    return syntax_unchecked;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == child_ok) return syntax_ok;
  *failed = at < inputs.size() ? at : 0;
  if (WIFSIGNALED(status)) {
    *error = "the interpreter was ended by " + signal_of(status) +
             " during its syntax check; --no-check packs the program unchecked";
    return syntax_unchecked;
  }
  return status_of_exit(WEXITSTATUS(status), error);
}

syntax_status check_syntax_with(const std::vector<std::string> &checker, const std::string &text,
                                const std::string &name, std::string *error) {
  if (!program_has_clause(text.data(), text.size())) return syntax_ok;
  std::string work = make_temp_dir(temp_root() + "/bindlet-check-", error);
  if (work.empty()) {
    *error = "cannot start the interpreter's syntax check: " + *error;
    return syntax_unchecked;
  }
  int work_slot = remove_on_signal(work);
  std::string program = work + "/program.rexx";
  int program_slot = remove_on_signal(program);
  std::vector<std::string> words = checker;
  words.insert(words.end(), {"--check", program, visible(name)});
  syntax_status result = syntax_unchecked;
  std::string step_error;
  if (!put_file(program, text, &step_error)) {
    *error = "cannot start the interpreter's syntax check: " + step_error;
  } else {
    int status = run_command(words, "the interpreter", "", &step_error);
    if (status < 0) {
      *error = step_error + " during its syntax check; --no-check packs the program unchecked";
    } else {
      result = status_of_exit(status, error);
    }
  }
  remove_tree(work);
  forget_on_signal(program_slot);
  forget_on_signal(work_slot);
  return result;
}
