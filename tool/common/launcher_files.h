// Where the launcher is: its library, record.h and its sources, in the build
// tree for a command built there, else beside the installed command. Both
// packing and the set-ups of targets ask.
#ifndef BINDLET_TOOL_COMMON_LAUNCHER_FILES_H
#define BINDLET_TOOL_COMMON_LAUNCHER_FILES_H

#include <string>

struct launcher_files {
  std::string libdir;      // holds the launcher library
  std::string includedir;  // holds record.h
  std::string sourcedir;   // holds the launcher's sources, which target add compiles
};

// The launcher of the build tree for the bindlet built there, else null: an
// installed bindlet looks only beside itself and holds no path of the tree it
// was built in. Defined by the generated build_tree.cc or by installed.cc,
// whichever of the two the command is linked with.
const launcher_files *build_tree_launcher();

// Finds the launcher in build_tree when it is not null, else relative to the
// folder of the running command, as installed. Returns false with the reason
// in *error, which names every folder looked in.
bool find_launcher(const launcher_files *build_tree, launcher_files *files, std::string *error);

#endif
