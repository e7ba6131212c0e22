// The names by which the interpreter's search finds an external routine's
// file: the extensions it tries after the name alone, which the launcher
// answers and the bindlet command looks for routines by.
#ifndef BINDLET_ROUTINE_NAMES_H
#define BINDLET_ROUTINE_NAMES_H

#include <stddef.h>
#include <string.h>

// The interpreter's own extensions, in the order it tries them, without
// their dots, separated by commas as REGINA_SUFFIXES separates its own.
#define BINDLET_ROUTINE_EXTENSIONS "rexx,rex,cmd,rx"

// True when the n characters at extension (no dot) are one of those, to the case.
inline bool is_routine_extension(const char *extension, size_t n) {
  for (const char *e = BINDLET_ROUTINE_EXTENSIONS;;) {
    size_t k = strcspn(e, ",");
    if (k == n && strncmp(e, extension, n) == 0) return true;
    if (e[k] == '\0') return false;
    e += k + 1;
  }
}

// True when the interpreter takes the n characters at name for a name that
// has its extension already, and so tries it alone and never with an
// extension added: a '.' and as many characters after it as one of the
// extensions has, the first all but one of them that extension's (".r?",
// ".re?", ".cm?", ".rex?"), for the interpreter compares one character
// short. To the case, as on Linux.
inline bool ends_in_routine_extension(const char *name, size_t n) {
  for (const char *e = BINDLET_ROUTINE_EXTENSIONS;;) {
    size_t k = strcspn(e, ",");
    if (n >= k + 1 && name[n - k - 1] == '.' && strncmp(e, name + n - k, k - 1) == 0) return true;
    if (e[k] == '\0') return false;
    e += k + 1;
  }
}

#endif
