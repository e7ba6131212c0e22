// The table of the parts an executable can hold (linked_parts.h).
#include "common/linked_parts.h"

namespace {

// Holds a constant table of parts and picks from it those that a link_choice brings in.
// linked_parts fetches each by its id through part and find_linked_part, and returns pointers into
// the table, which lasts as long as the program and is not the caller's to free. The order of the
// push_back calls is the order of the result, and it follows the table's.
const linked_part parts[] = {
    {"launcher", "the bindlet launcher", "MIT", false, ""},
    {"regina", "Regina, the REXX interpreter, with its regutil package", "LGPL-2.0-or-later", true,
     "libregina3 regina-rexx"},
    {"libsodium", "libsodium (the disclosure key's check)", "ISC", false,
     "libsodium23 libsodium-dev"},
    {"zlib", "zlib (the program's expansion)", "Zlib", false, "zlib1g zlib"},
    {"lz4", "LZ4 (tokenized images and data files)", "BSD-2-Clause", false, "liblz4-1 liblz4-dev"},
    {"glibc", "the GNU C Library", "LGPL-2.1-or-later", true, "libc6"},
    {"libxcrypt", "libxcrypt (the C library's crypt)", "LGPL-2.1-or-later", true, "libcrypt1"},
    {"ncurses", "ncurses' terminfo library (regutil's screen functions)", "X11", false,
     "libtinfo6"},
    {"mingw-w64", "the mingw-w64 runtime", "ZPL-2.1 and others", false,
     "mingw-w64-x86-64-dev mingw-w64-common"},
    {"gcc-runtime", "the GCC and C++ runtimes", "GPL-3.0-or-later WITH GCC-exception-3.1", false,
     "libstdc++6 gcc-12-base"},
    {"mingw-gcc-runtime", "the GCC and C++ runtimes of mingw-w64",
     "GPL-3.0-or-later WITH GCC-exception-3.1", false, "gcc-mingw-w64-base"},
};

// The id must match a row exactly, since a misspelt one gives null, which linked_parts would put
// in its result.
const linked_part *part(const char *id) { return find_linked_part(id); }

}  // namespace

const linked_part *find_linked_part(const std::string &id) {
  for (const linked_part &p : parts) {
    if (id == p.id) return &p;
  }
  return nullptr;
}

std::vector<const linked_part *> linked_parts(const link_choice &choice) {
  // Windows alone is enough to bring in the interpreter and the runtimes: with only windows set
  // over the defaults, the result is launcher, regina, libsodium, zlib, mingw-w64,
  // mingw-gcc-runtime.
  bool standalone = choice.standalone || choice.windows;
  std::vector<const linked_part *> found = {part("launcher")};
  if (standalone) found.push_back(part("regina"));
  if (choice.key_check) found.push_back(part("libsodium"));
  found.push_back(part("zlib"));
  if (choice.lz4) found.push_back(part("lz4"));
  if (standalone && !choice.windows) {
    found.push_back(part("glibc"));
    found.push_back(part("libxcrypt"));
    if (choice.regutil) found.push_back(part("ncurses"));
  }
  if (choice.windows) found.push_back(part("mingw-w64"));
  if (standalone) found.push_back(part(choice.windows ? "mingw-gcc-runtime" : "gcc-runtime"));
  return found;
}
