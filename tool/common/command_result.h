// What the command line gives the command it names, and how a command ends:
// its exit status, its message, its output.
#ifndef BINDLET_COMMAND_RESULT_H
#define BINDLET_COMMAND_RESULT_H

#include <string>
#include <vector>

// Exit statuses, as --help lists them.
enum {
  exit_ok = 0,
  exit_input = 1,     // the program, a routine or the key file cannot be used
  exit_usage = 2,     // the command line is wrong
  exit_output = 3,    // the output cannot be written, or is refused
  exit_compiler = 4,  // the compiler is missing or failed, or a target is not set up
};

// What a Windows executable carries besides its record (build --target
// windows-x64): its version resource and icon, its subsystem, its signature.
struct windows_options {
  std::string version_info;  // --version-info: four numbers, "1.2.3.4"
  std::string description;
  std::string company;
  std::string copyright;
  std::string icon;       // an .ico file
  std::string subsystem;  // --windows-subsystem: console or windows
  std::string sign_cert;  // PEM or DER certificates, or PKCS#12 without --sign-key
  std::string sign_key;
  std::string sign_password_file;
  std::string sign_password_env;  // the name of the variable, never the password
  std::string timestamp_url;
};

// What the command line gives the command it names, as parse_command_line
// and the command's own checks set it.
struct options {
  std::string command;  // "build", "target add", ...
  std::vector<std::string> operands;
  std::string program;
  std::vector<std::string> routines;      // the operands after the program
  std::vector<std::string> routine_path;  // each --routine-path, as given
  std::vector<std::string> data;          // each --data, as given
  std::string output;
  std::string name;
  std::string key_file;
  std::string call_type;
  std::string ship;  // build --ship: the folder of what to ship beside the executable
  bool has_name = false;
  bool has_call_type = false;
  bool no_key = false;
  bool static_link = false;
  bool precompile = false;
  bool no_check = false;
  bool debug = false;
  bool verbose = false;
  bool json = false;
  bool all = false;  // target remove --all
  std::string from;  // target add --from: a folder that target fetch made
  bool help = false;
  std::vector<std::string> arguments;  // run: the program's arguments, the words after "--"
  std::string own_path;       // run: the path the executable takes for its own, "" for its real one
  std::string target;         // --target: a Debian architecture name
  std::string target_prefix;  // --target-prefix of build, --prefix of target add and list
  windows_options windows;    // build --target windows-x64: resources and signing
  std::string resource_script;  // record --resource-script: the resources' .rc
};

// Prints "WHAT 'FILE': REASON" as an error; returns status.
int fail(int status, const std::string &what, const std::string &file, const std::string &reason);

// A wrong command line: one line, which ends naming the help of the command
// ("build", "target add"; "" for bindlet's own). Returns exit_usage.
int usage_error(const std::string &command, const std::string &message);

// Writes text to standard output and flushes it. Returns exit_ok, or
// exit_output after the message when not all of it got there (a full disk,
// say): an error a buffered stream met before the flush counts too.
int print_output(const std::string &text);

#endif
