// The command's options: what the command line gives the command it names,
// one struct that parsing fills and every command reads.
#ifndef BINDLET_TOOL_COMMON_OPTIONS_H
#define BINDLET_TOOL_COMMON_OPTIONS_H

#include <string>
#include <vector>

struct target_arch;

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
  std::string own_path;  // run: the path the executable takes for its own, "" for its real one
  std::string target;    // --target: a Debian architecture name
  // --target's row of the table of architectures, once the options are
  // checked; null for this machine's build without --target.
  const target_arch *target_row = nullptr;
  std::string target_prefix;    // --target-prefix of build, --prefix of target add and list
  windows_options windows;      // build --target windows-x64: resources and signing
  std::string resource_script;  // record --resource-script: the resources' .rc
};

#endif
