// Turning a record source into an executable: finding the launcher library,
// running the system C++ compiler and linking zlib, libsodium and the REXX
// interpreter, as shared libraries or, for a standalone build, as the
// archives of a target's set-up.
#ifndef BINDLET_TOOL_PACKING_COMPILE_H
#define BINDLET_TOOL_PACKING_COMPILE_H

#include <string>
#include <vector>

#include "common/launcher_files.h"

// The compiler command: $CXX split at blanks when it is set and not empty,
// else "c++" (in a sanitized build, the compiler that built the launcher).
std::vector<std::string> compiler_command();

// How an executable is compiled and linked.
struct build_settings {
  std::vector<std::string> static_archives;  // linked in place of the shared libraries; empty: none
  bool verbose = false;                      // print the compiler's command line before running it
  bool debug = false;                        // keep the debugging information (else strip it)
  bool routines = false;                     // the record has routines: link their hooks
  bool precompiled = false;                  // the record has a tokenized image: link LZ4
  bool data = false;                         // the record has data files: their hooks, LZ4
  bool function_packages = false;            // a file calls RxFuncAdd: link the packages in
  // For another architecture: its compiler, and the flags that point it at the
  // target's sysroot. Both empty for this machine's.
  std::vector<std::string> compiler;
  std::vector<std::string> target_flags;
  // What the target's system links after the libraries ("-lws2_32").
  std::vector<std::string> system_libraries;
  // The launcher library's file in the launcher's libdir; "" for the one of
  // every build, BINDLET_LAUNCHER_LIBRARY.
  std::string launcher_library;
  // Those link the routine hooks of the target's system already.
  bool system_routine_hooks = false;
  // Objects linked in beside the record (a Windows executable's resources),
  // and flags of the link after bindlet's own ("-Wl,--subsystem,windows").
  std::vector<std::string> objects;
  std::vector<std::string> link_flags;
  // Where the linker writes the list of the files it read (build --ship),
  // and, in the same name with ".d" after it, the compiler the headers it
  // took; "" for nowhere.
  std::string link_trace;
};

// True when the record's executable links LZ4's decoder: the launcher's code
// for a tokenized image and for data needs it.
bool needs_lz4(const build_settings &settings);

// The words of $CXXFLAGS and then of $LDFLAGS, split at blanks: the user's
// flags, which the compiler gets after bindlet's own.
std::vector<std::string> user_flags();

// The compiler's command that compiles source and links it into an
// executable at output_path, as build_executable runs it.
std::vector<std::string> link_command(const launcher_files &files, const build_settings &settings,
                                      const std::string &source, const std::string &output_path);

// Compiles record_source and links it into an executable at output_path, with
// the settings' static archives, or with the shared libraries when there are
// none. The compiler's own output goes to standard error. Returns false with
// the reason in *error, and *write_failed set when what failed was a write
// (the record's source, or the compiler's files on a file system that is full
// or over its quota) rather than the compiler.
bool build_executable(const std::string &record_source, const launcher_files &files,
                      const build_settings &settings, const std::string &output_path,
                      std::string *error, bool *write_failed);

#endif
