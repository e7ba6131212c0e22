// The command's options: what the command line gives the command it names,
// one struct that parsing fills and every command reads.
#ifndef BINDLET_TOOL_COMMON_OPTIONS_H
#define BINDLET_TOOL_COMMON_OPTIONS_H

#include <string>
#include <vector>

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
  bool help = false;
  std::string target;         // --target: a Debian architecture name
  std::string target_prefix;  // --target-prefix of build, --prefix of target add and list
};

#endif
