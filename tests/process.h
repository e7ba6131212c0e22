// Running real processes from the end-to-end tests: a command line in, its exit
// status and everything it wrote on standard output and standard error out.
#ifndef BINDLET_TESTS_PROCESS_H
#define BINDLET_TESTS_PROCESS_H

#include <string>
#include <vector>

struct process_options {
  std::string input;             // written to standard input, which is then closed
  std::string argv0;             // argv[0] when not empty; argv[0] of the call is the file run
  std::string cwd;               // working folder when not empty
  std::vector<std::string> env;  // NAME=VALUE entries added to (or replacing in) the environment
  bool close_stdout = false;     // start the process with standard output closed
  bool close_stderr = false;     // start the process with standard error closed
  std::string stdout_path;       // when not empty, standard output is this file, opened to write
};

struct process_result {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it, else 0
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (searched in PATH when it has no slash) with the arguments
// argv[1..] and waits for it. Fails the calling test when it cannot start.
process_result run_process(const std::vector<std::string> &argv,
                           const process_options &options = process_options());

// A fresh temporary folder, removed with everything in it on destruction.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  std::string path;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// This process's environment with the NAME=VALUE entries of extra added,
// each replacing an entry of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string> &extra);

void write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);  // "" when it cannot be read
bool file_exists(const std::string &path);

#endif
