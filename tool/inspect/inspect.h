// bindlet inspect: what an executable made by bindlet holds, read from the
// file alone, as text for people and as JSON for scripts.
#ifndef BINDLET_INSPECT_H
#define BINDLET_INSPECT_H

#include <string>
#include <string_view>

#include "common/record_info.h"
#include "inspect/executable_file.h"

struct inspection {
  executable_facts file;
  record_info record;
  // The interpreter: the release linked in ("3.9.5"), or, for a shared
  // build, the library it loads ("libregina.so.3"); "" when not found.
  std::string interpreter_version;
  std::string interpreter_library;
  // The newest glibc symbol version that a shared ELF build needs ("2.34");
  // "" for one that needs no C library's symbols (a standalone build, PE).
  std::string glibc;
  // The subject of a signed PE's signer ("CN=..., O=..."); "" when unsigned
  // or when it cannot be read.
  std::string signer;
};

// Reads the executable in data (a whole file). Returns false with the reason
// in *error when it is not an executable, holds no .bindlet section, or the
// section cannot be read.
bool inspect_executable(std::string_view data, inspection *out, std::string *error);

// Reads the file at path, mapped rather than copied, as inspect_executable
// does. Returns false with the reason in *error, also when the file cannot
// be opened or is no regular file.
bool inspect_file(const std::string &path, inspection *out, std::string *error);

// The inspection as lines of "field  value", names made visible.
std::string inspection_text(const inspection &in);

// The inspection as one JSON object on one line, as docs/commands.md gives its schema.
std::string inspection_json(const inspection &in);

#endif
