// Running another program as a step of a command: its output, its
// messages and its exit status, and its end when bindlet is ended by a signal.
#ifndef BINDLET_TOOL_COMMON_CHILD_PROCESS_H
#define BINDLET_TOOL_COMMON_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// Runs the command words (what names it in messages: "the compiler") in the
// folder cwd ("" for this one), with its standard output sent to standard
// error, or written to the file output when that is given, stopping it too on
// any of the cleanup_signals (files.h). With messages, what it writes on standard error
// (and standard output, unless that is output) still reaches bindlet's
// standard error as it comes, and its last 64 KiB are kept in *messages.
// With input_fd, its standard input is that file descriptor, else bindlet's;
// unless relay, its messages are only kept, not passed on.
// Returns its exit status, or -1 with the reason in *error when it cannot
// start or is killed.
int run_command(const std::vector<std::string> &words, const std::string &what,
                const std::string &cwd, std::string *error, const std::string &output = "",
                std::string *messages = nullptr, int input_fd = -1, bool relay = true);

// Runs a command of the set-up in cwd ("" for this folder), its standard
// output written to the file output when that is given; false with the
// reason, which names what failed.
bool run_step(const std::vector<std::string> &words, const std::string &what,
              const std::string &cwd, std::string *error, const std::string &output = "");

// Forks a child process that hands its answer back to bindlet through a
// pipe, once nothing buffered is left to be written twice (should the child
// call exit). Returns 0 in the child, which writes to *fd; the child's pid in
// bindlet, which reads *fd and closes it; -1 with errno when there is no
// pipe, -2 with errno when there is no child.
pid_t fork_answering(int *fd);

// Waits for the child pid to end, through interruptions: true with its
// status as waitpid gives it, false with errno.
bool wait_for_child(pid_t pid, int *status);

// The signal that ended a child, from its status as waitpid gives it:
// "signal 11 (Segmentation fault)".
std::string signal_of(int status);

// True when name is an executable file in a folder of $PATH.
bool on_path(const std::string &name);

#endif
