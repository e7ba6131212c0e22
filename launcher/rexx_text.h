// Reading REXX source as plain text: where its "#!" line and its comments end.
// Shared by the launcher's clause check and bindlet's scan of a program.
#ifndef BINDLET_REXX_TEXT_H
#define BINDLET_REXX_TEXT_H

#include <stddef.h>

// The offset just past a first line that starts with "#!" (it names the
// interpreter), or 0 when the text has none.
inline size_t skip_interpreter_line(const char *text, size_t length) {
  size_t i = 0;
  if (length >= 2 && text[0] == '#' && text[1] == '!') {
    while (i < length && text[i] != '\n') ++i;
  }
  return i;
}

// When a comment starts at offset i ("/*", which nests, or "--" to the end of
// the line), returns the offset just past it, or length + 1 when a "/*" is
// never closed; otherwise returns i itself.
inline size_t skip_comment(const char *text, size_t length, size_t i) {
  if (i + 1 >= length) return i;
  if (text[i] == '-' && text[i + 1] == '-') {
    while (i < length && text[i] != '\n') ++i;
    return i;
  }
  if (text[i] != '/' || text[i + 1] != '*') return i;
  size_t depth = 0;
  do {
    if (i + 1 < length && text[i] == '/' && text[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (i + 1 < length && text[i] == '*' && text[i + 1] == '/') {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  } while (depth > 0 && i < length);
  return depth > 0 ? length + 1 : i;
}

#endif
