// A light scan of a REXX program's text: comments (nested /* */ and -- to the
// end of the line) are skipped, strings and symbols are cut into words.
#include "program_scan.h"

#include <string.h>
#include <strings.h>

#include "rexx_text.h"

static bool is_symbol_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr(".!?_@#$", c) != nullptr);
}

static bool is_rxfuncadd(const std::string &text, size_t start, size_t end) {
  static const char word[] = "rxfuncadd";
  return end - start == sizeof word - 1 && strncasecmp(&text[start], word, sizeof word - 1) == 0;
}

// True when one of the words in text[from, to) is RxFuncAdd.
static bool has_rxfuncadd_word(const std::string &text, size_t from, size_t to) {
  size_t i = from;
  while (i < to) {
    if (!is_symbol_char(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < to && is_symbol_char(static_cast<unsigned char>(text[i]))) ++i;
    if (is_rxfuncadd(text, start, i)) return true;
  }
  return false;
}

bool calls_rxfuncadd(const std::string &program) {
  const std::string &t = program;
  size_t n = t.size();
  size_t i = skip_interpreter_line(t.data(), n);
  while (i < n) {
    char c = t[i];
    size_t past_comment = skip_comment(t.data(), n, i);
    if (past_comment != i) {
      i = past_comment;
    } else if (c == '\'' || c == '"') {
      // A doubled quote inside a string reads here as two strings side by side,
      // which holds the same words.
      size_t end = t.find(c, i + 1);
      if (end == std::string::npos) end = n;
      if (has_rxfuncadd_word(t, i + 1, end)) return true;
      i = end + 1;
    } else if (is_symbol_char(static_cast<unsigned char>(c))) {
      size_t start = i;
      while (i < n && is_symbol_char(static_cast<unsigned char>(t[i]))) ++i;
      if (is_rxfuncadd(t, start, i)) return true;
    } else {
      ++i;
    }
  }
  return false;
}
