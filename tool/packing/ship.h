// build --ship DIR: what the licences of an executable's parts ask its
// shipper to give along with it, written into a folder of its own: each
// part's notice and, where an LGPL part is linked in, a kit with which a
// recipient relinks the executable with a library of their own.
#ifndef BINDLET_TOOL_PACKING_SHIP_H
#define BINDLET_TOOL_PACKING_SHIP_H

#include <string>
#include <vector>

#include "common/linked_parts.h"
#include "packing/compile.h"

// What a build tells the folder.
struct ship_request {
  std::string dir;         // --ship
  std::string executable;  // the executable's file name
  std::string record_source;
  launcher_files files;
  build_settings settings;  // as the build ran the compiler
  // The set-up whose files it linked: its folder and sysroot; both "" for a
  // build with this machine's shared libraries.
  std::string set_up;
  std::string sysroot;
  std::string system;            // "linux" or "windows": which of our patches it took
  std::string compiler_package;  // the Debian package of the compiler
  std::vector<const linked_part *> parts;
  std::string link_trace;  // the file where the linker listed what it read
  // The link command as it ran and its output's word in it; empty for
  // bindlet build's own (link_command), which relink.sh runs on the kit's
  // record.cc.
  std::vector<std::string> link;
  std::string output;
  // The build tree's object files that the link command names, which the
  // kit carries in objects/ (a CMake build's record, compiled).
  std::vector<std::string> objects;
};

// True when dir can take the folder: it is missing, empty, or one that
// --ship wrote; else false with the reason. Changes nothing.
bool ship_folder_usable(const std::string &dir, std::string *error);

// Readies dir for the folder: makes it when missing, empties it when it
// holds a folder that --ship wrote before, and refuses any other folder that
// holds files. Returns false with the reason.
bool prepare_ship_folder(const std::string &dir, std::string *error);

// Writes the folder: README.txt, NOTICES.txt and the licence texts that the
// notices name; for an executable that links an LGPL part, the kit: the
// record's source, the files of the set-up that were linked, the
// interpreter's sources' names and our patches, and relink.sh. Returns false
// with the reason.
bool write_ship_folder(const ship_request &request, std::string *error);

#endif
