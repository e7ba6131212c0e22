// Reading REXX source as plain text: where its "#!" line, its comments and its
// strings end, and whether it holds a clause at all. Shared by the launcher's
// clause check and bindlet's scans and syntax check of a program.
#ifndef BINDLET_LAUNCHER_REXX_TEXT_H
#define BINDLET_LAUNCHER_REXX_TEXT_H

#include <stddef.h>
#include <string.h>

// True when c may stand in a REXX symbol: a letter, a digit or one of
// . ! ? _ @ # $.
inline bool is_symbol_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr(".!?_@#$", c) != nullptr);
}

// The interpreter ends a line at a line feed or a carriage return.
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The offset of the line end of a first line that starts with "#!" (it names
// the interpreter), or of the text's end; 0 when the text has no such line.
inline size_t skip_interpreter_line(const char *text, size_t length) {
  size_t i = 0;
  if (length >= 2 && text[0] == '#' && text[1] == '!') {
    while (i < length && !is_line_end(text[i])) ++i;
  }
  return i;
}

// When a comment starts at offset i ("/*", which nests, or "--" to the end of
// the line), returns the offset just past it, or length + 1 when a "/*" is
// never closed; otherwise returns i itself. Any control byte ends a "--"
// comment, as the interpreter reads it, without being part of it: a line
// end, the end-of-file character 0x1A, and also a tab, a vertical tab or a
// form feed, after which the line goes on as code.
inline size_t skip_comment(const char *text, size_t length, size_t i) {
  if (i + 1 >= length) return i;
  if (text[i] == '-' && text[i + 1] == '-') {
    while (i < length && static_cast<unsigned char>(text[i]) >= 0x20) ++i;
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

// When a string starts at offset i (an apostrophe or a quote, inside which the
// same character doubled stands for itself), returns the offset just past it,
// or length + 1 when it is never closed; otherwise returns i itself.
inline size_t skip_string(const char *text, size_t length, size_t i) {
  if (i >= length || (text[i] != '\'' && text[i] != '"')) return i;
  const char quote = text[i];
  for (++i; i < length; ++i) {
    if (text[i] != quote) continue;
    if (i + 1 < length && text[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return length + 1;
}

// Blanks as the interpreter reads them between clauses, and the separators
// that make only null clauses.
inline bool is_blank_or_separator(unsigned char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\f':
    case '\v':
    case ';':
    case ',':
      return true;
    default:
      return false;
  }
}

// True when the text holds a clause: anything but blanks, line ends, comments
// and a final end-of-file character, before its first NUL byte, where the
// interpreter stops reading an in-memory program. The interpreter crashes on
// an in-memory program without a clause, so it must never be handed one.
inline bool program_has_clause(const char *text, size_t length) {
  const void *nul = memchr(text, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char *>(nul) - text);
  size_t i = skip_interpreter_line(text, length);
  while (i < length) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_blank_or_separator(c)) {
      ++i;
      continue;
    }
    // The end-of-file character is a blank only as the last byte and at the
    // start of a line; anywhere else the interpreter reports an invalid character.
    if (c == 0x1A && i + 1 == length && (i == 0 || is_line_end(text[i - 1]))) return false;
    size_t next = skip_comment(text, length, i);
    // Anything but a comment starts a clause; an unterminated comment is the
    // interpreter's error to report.
    if (next == i || next > length) return true;
    i = next;
  }
  return false;
}

#endif
