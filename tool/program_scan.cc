// A light scan of a REXX program's text: comments (nested /* */ and -- to the
// end of the line) are skipped, strings and symbols are cut into words.
#include "program_scan.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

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
      size_t past = skip_string(t.data(), n, i);
      size_t end = past > n ? n : past - 1;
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

// A token of a clause: a symbol, a string, or any other single character.
struct clause_token {
  size_t start, end;
  bool symbol;
};

static bool is_keyword(const std::string &text, const clause_token &t, const char *word) {
  size_t n = strlen(word);
  return t.symbol && t.end - t.start == n && strncasecmp(&text[t.start], word, n) == 0;
}

static bool is_character(const std::string &text, const clause_token &t, char c) {
  return !t.symbol && t.end - t.start == 1 && text[t.start] == c;
}

// After these a new clause starts, unless they stand in a template.
static bool starts_a_clause_after(const std::string &text, const clause_token &t) {
  return is_keyword(text, t, "then") || is_keyword(text, t, "else") ||
         is_keyword(text, t, "otherwise");
}

static bool is_argument_parse(const std::string &text, const clause_token &t) {
  return is_keyword(text, t, "parse") || is_keyword(text, t, "arg");
}

enum clause_kind { other_clause, label_clause, one_string_parse };

static clause_kind classify(const std::string &text, const std::vector<clause_token> &clause) {
  if (clause.size() >= 2 && is_character(text, clause[1], ':')) return label_clause;
  // "arg = 1" and "parse = 1" are assignments.
  if (clause.size() >= 2 && is_character(text, clause[1], '=')) return other_clause;
  size_t i = 0;
  if (is_keyword(text, clause[0], "parse")) {
    i = 1;
    while (i < clause.size() &&
           (is_keyword(text, clause[i], "upper") || is_keyword(text, clause[i], "lower") ||
            is_keyword(text, clause[i], "caseless"))) {
      ++i;
    }
    if (i == clause.size() || !is_keyword(text, clause[i], "arg")) return other_clause;
  } else if (!is_keyword(text, clause[0], "arg")) {
    return other_clause;
  }
  // An empty template reads nothing; a comma reads several arguments.
  if (++i == clause.size()) return other_clause;
  for (; i < clause.size(); ++i) {
    if (is_character(text, clause[i], ',')) return other_clause;
  }
  return one_string_parse;
}

// The line, from 1, of the offset at: a line ends at a line feed, at a
// carriage return and at the two together.
static size_t line_of(const std::string &text, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

size_t line_reading_one_argument(const std::string &program) {
  const std::string &t = program;
  // The interpreter reads no further than the first NUL.
  size_t n = std::min(t.size(), t.find('\0'));
  std::vector<clause_token> clause;
  bool continued = false;  // the last token was a comma, which continues the line
  size_t i = skip_interpreter_line(t.data(), n);
  for (;;) {
    bool at_end = i >= n;
    if (at_end || t[i] == ';' || (is_line_end(t[i]) && !continued)) {
      clause_kind kind = clause.empty() ? other_clause : classify(t, clause);
      if (kind == label_clause) return 0;
      if (kind == one_string_parse) {
        return line_of(t, clause[0].start);
      }
      if (at_end) return 0;
      clause.clear();
      continued = false;
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (is_line_end(t[i]) || c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    size_t past = skip_comment(t.data(), n, i);
    if (past != i) {
      i = std::min(past, n);
      continue;
    }
    clause_token token = {i, i + 1, false};
    past = skip_string(t.data(), n, i);
    if (past != i) {
      token.end = std::min(past, n);
    } else if (is_symbol_char(c)) {
      token.symbol = true;
      while (token.end < n && is_symbol_char(static_cast<unsigned char>(t[token.end]))) {
        ++token.end;
      }
    }
    i = token.end;
    clause.push_back(token);
    continued = is_character(t, token, ',');
    if (starts_a_clause_after(t, token) && !is_argument_parse(t, clause[0])) {
      if (classify(t, clause) == label_clause) return 0;
      clause.clear();
    }
  }
}
