// Turning a record source into an executable: finding the launcher library,
// running the system C++ compiler and linking zlib and the REXX interpreter.
#ifndef BINDLET_COMPILE_H
#define BINDLET_COMPILE_H

#include <string>
#include <vector>

struct launcher_files {
  std::string libdir;      // holds the launcher library
  std::string includedir;  // holds record.h
};

// Finds the launcher beside an installed bindlet, else in the build tree this
// bindlet was built in. Returns false with the reason in *error.
bool find_launcher(launcher_files *files, std::string *error);

// The compiler command: $CXX split at blanks when it is set and not empty,
// else "c++".
std::vector<std::string> compiler_command();

// Compiles record_source and links it into an executable at output_path. The
// compiler's own output goes to standard error. Returns false with the reason
// in *error; *compiler_started tells whether the failure is the compiler's.
bool build_executable(const std::string &record_source, const launcher_files &files,
                      const std::string &output_path, std::string *error);

#endif
