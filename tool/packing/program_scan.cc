// A light scan of a REXX program's text: comments (nested /* */ and -- to the
// end of the line) are skipped, strings and symbols are cut into words.
#include "packing/program_scan.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "rexx_text.h"

static std::string upper_case(std::string s) {
  for (char &c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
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

// What the scan keeps of a clause: its first tokens, enough to tell a label
// and a PARSE ARG, how many tokens it has and whether one is a comma.
struct clause_summary {
  static const size_t kept = 8;
  std::vector<clause_token> first;
  size_t count = 0;
  bool comma = false;
  void add(const std::string &text, const clause_token &t) {
    if (first.size() < kept) first.push_back(t);
    ++count;
    comma = comma || is_character(text, t, ',');
  }
  void clear() {
    first.clear();
    count = 0;
    comma = false;
  }
};

enum clause_kind { other_clause, label_clause, one_string_parse };

static clause_kind classify(const std::string &text, const clause_summary &clause) {
  const std::vector<clause_token> &c = clause.first;
  if (c.empty()) return other_clause;
  if (c.size() >= 2 && is_character(text, c[1], ':')) return label_clause;
  // "arg = 1" and "parse = 1" are assignments.
  if (c.size() >= 2 && is_character(text, c[1], '=')) return other_clause;
  size_t i = 0;
  if (is_keyword(text, c[0], "parse")) {
    i = 1;
    while (i < c.size() && (is_keyword(text, c[i], "upper") || is_keyword(text, c[i], "lower") ||
                            is_keyword(text, c[i], "caseless"))) {
      ++i;
    }
    if (i == c.size() || !is_keyword(text, c[i], "arg")) return other_clause;
  } else if (!is_keyword(text, c[0], "arg")) {
    return other_clause;
  }
  // An empty template reads nothing; a comma (only the template can hold
  // one here) reads several arguments.
  if (i + 1 == clause.count || clause.comma) return other_clause;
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

bool find_nul_byte(const std::string &text, size_t *line, size_t *column) {
  size_t at = text.find('\0');
  if (at == std::string::npos) return false;
  *line = line_of(text, at);
  size_t start = text.find_last_of("\r\n", at);
  *column = start == std::string::npos ? at + 1 : at - start;
  return true;
}

std::string nul_byte_refusal(const std::string &text) {
  size_t line = 0, column = 0;
  if (!find_nul_byte(text, &line, &column)) return "";
  return "line " + std::to_string(line) + ", column " + std::to_string(column) +
         " holds a NUL byte: the interpreter reads a program in memory only up to its first "
         "NUL, so what follows would not run";
}

size_t line_reading_one_argument(const std::string &program) {
  const std::string &t = program;
  // The interpreter reads no further than the first NUL.
  size_t n = std::min(t.size(), t.find('\0'));
  clause_summary clause;
  bool continued = false;  // the last token was a comma, which continues the line
  size_t i = skip_interpreter_line(t.data(), n);
  for (;;) {
    bool at_end = i >= n;
    if (at_end || t[i] == ';' || (is_line_end(t[i]) && !continued)) {
      clause_kind kind = classify(t, clause);
      if (kind == label_clause) return 0;
      if (kind == one_string_parse) return line_of(t, clause.first[0].start);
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
    clause.add(t, token);
    continued = is_character(t, token, ',');
    if (starts_a_clause_after(t, token) && !is_argument_parse(t, clause.first[0])) {
      if (classify(t, clause) == label_clause) return 0;
      clause.clear();
    }
  }
}

// The built-in functions of the interpreter (Regina 3.6), in upper case and
// sorted: the names for which a program with neither label nor routine of
// that name gets no error 43 and runs no command.
static const char *const builtin_functions[] = {
    "ABBREV",    "ABS",        "ADDRESS",      "ARG",         "B2X",        "BEEP",
    "BITAND",    "BITOR",      "BITXOR",       "BUFTYPE",     "C2D",        "C2X",
    "CD",        "CENTER",     "CENTRE",       "CHANGESTR",   "CHARIN",     "CHAROUT",
    "CHARS",     "CHDIR",      "CLOSE",        "COMPARE",     "CONDITION",  "COPIES",
    "COUNTSTR",  "CRYPT",      "D2C",          "D2X",         "DATATYPE",   "DATE",
    "DELSTR",    "DELWORD",    "DESBUF",       "DIGITS",      "DIRECTORY",  "DROPBUF",
    "EOF",       "ERRORTEXT",  "FILESPEC",     "FIND",        "FORK",       "FORM",
    "FORMAT",    "FUZZ",       "GETCALLSTACK", "GETPATH",     "GETPID",     "GETTID",
    "INDEX",     "INSERT",     "JUSTIFY",      "LASTPOS",     "LEFT",       "LENGTH",
    "LINEIN",    "LINEOUT",    "LINES",        "LOWER",       "MAKEBUF",    "MAX",
    "MIN",       "OPEN",       "OVERLAY",      "POOLID",      "POPEN",      "POS",
    "PUTENV",    "QUALIFY",    "QUEUED",       "RANDOM",      "REVERSE",    "RIGHT",
    "RXFUNCADD", "RXFUNCDROP", "RXFUNCERRMSG", "RXFUNCQUERY", "RXQUEUE",    "SIGN",
    "SLEEP",     "SOURCELINE", "SPACE",        "STATE",       "STREAM",     "STRIP",
    "SUBSTR",    "SUBWORD",    "SYMBOL",       "TIME",        "TRACE",      "TRACEBACK",
    "TRANSLATE", "TRUNC",      "UNAME",        "UNIXERROR",   "UPPER",      "USERID",
    "VALUE",     "VERIFY",     "WORD",         "WORDINDEX",   "WORDLENGTH", "WORDPOS",
    "WORDS",     "X2B",        "X2C",          "X2D",         "XRANGE",
};

// How the standalone interpreter's built-in functions differ from those of
// the table: sorted, in upper case.
static const char *const standalone_only_functions[] = {"GETCALLER", "GETENV"};
static const char *const system_only_functions[] = {"GETPATH"};

// True when the sorted table [begin, end) holds upper, which is in upper case.
static bool in_table(const char *const *begin, const char *const *end, const std::string &upper) {
  const char *const *at = std::lower_bound(
      begin, end, upper, [](const char *a, const std::string &b) { return b > a; });
  return at != end && upper == *at;
}

bool is_builtin_function(const std::string &name, interpreter_kind kind) {
  std::string upper = upper_case(name);
  if (kind == standalone_interpreter) {
    if (in_table(std::begin(standalone_only_functions), std::end(standalone_only_functions), upper))
      return true;
    if (in_table(std::begin(system_only_functions), std::end(system_only_functions), upper))
      return false;
  }
  return in_table(std::begin(builtin_functions), std::end(builtin_functions), upper);
}

std::vector<std::string> builtin_function_names(interpreter_kind kind) {
  std::vector<std::string> names(std::begin(builtin_functions), std::end(builtin_functions));
  if (kind == standalone_interpreter) {
    names.insert(names.end(), std::begin(standalone_only_functions),
                 std::end(standalone_only_functions));
    std::sort(names.begin(), names.end());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) {
                                 return !is_builtin_function(n, standalone_interpreter);
                               }),
                names.end());
  }
  return names;
}

// The functions that the regutil package registers (SysLoadFuncs registers
// them all), in upper case and sorted: its table of functions.
static const char *const regutil_functions[] = {
    "REGMULTISTEMSORT",
    "REGSTEMDOOVER",
    "REGSTEMREAD",
    "REGSTEMSEARCH",
    "REGSTEMWRITE",
    "RXMESSAGEBOX",
    "RXWINEXEC",
    "SYSARCCOS",
    "SYSARCSIN",
    "SYSARCTAN",
    "SYSARCTAN2",
    "SYSBOOTDRIVE",
    "SYSCLEARREXXMACROSPACE",
    "SYSCLOSEEVENTSEM",
    "SYSCLOSEMUTEXSEM",
    "SYSCLS",
    "SYSCOPYOBJECT",
    "SYSCOS",
    "SYSCOSH",
    "SYSCOTAN",
    "SYSCREATEEVENTSEM",
    "SYSCREATEMUTEXSEM",
    "SYSCREATESHADOW",
    "SYSCURPOS",
    "SYSCURSTATE",
    "SYSDRIVEINFO",
    "SYSDRIVEMAP",
    "SYSDROPFUNCS",
    "SYSDROPREXXMACRO",
    "SYSDUMPVARIABLES",
    "SYSEXP",
    "SYSFILEDELETE",
    "SYSFILESEARCH",
    "SYSFILESYSTEMTYPE",
    "SYSFILETREE",
    "SYSFROMUNICODE",
    "SYSGETERRORTEXT",
    "SYSGETFILEDATETIME",
    "SYSGETKEY",
    "SYSGETLINE",
    "SYSGETLINEHISTORY",
    "SYSHOMEDIRECTORY",
    "SYSINI",
    "SYSLINVER",
    "SYSLOADFUNCS",
    "SYSLOADREXXMACROSPACE",
    "SYSLOG",
    "SYSLOG10",
    "SYSMKDIR",
    "SYSMOVEOBJECT",
    "SYSOPENEVENTSEM",
    "SYSOPENMUTEXSEM",
    "SYSOS2VER",
    "SYSPI",
    "SYSPOSTEVENTSEM",
    "SYSPOWER",
    "SYSPULSEEVENTSEM",
    "SYSQUERYPROCESS",
    "SYSQUERYREXXMACRO",
    "SYSRELEASEMUTEXSEM",
    "SYSREORDERREXXMACRO",
    "SYSREQUESTMUTEXSEM",
    "SYSRESETEVENTSEM",
    "SYSRMDIR",
    "SYSSAVEREXXMACROSPACE",
    "SYSSEARCHPATH",
    "SYSSETFILEDATETIME",
    "SYSSETPRIORITY",
    "SYSSIN",
    "SYSSINH",
    "SYSSLEEP",
    "SYSSQRT",
    "SYSSTEMCOPY",
    "SYSSTEMDELETE",
    "SYSSTEMINSERT",
    "SYSSTEMSORT",
    "SYSSWITCHSESSION",
    "SYSSYSTEMDIRECTORY",
    "SYSTAN",
    "SYSTANH",
    "SYSTEMPFILENAME",
    "SYSTEXTSCREENREAD",
    "SYSTEXTSCREENSIZE",
    "SYSTOUNICODE",
    "SYSUTILVERSION",
    "SYSVERSION",
    "SYSVOLUMELABEL",
    "SYSWAITEVENTSEM",
    "SYSWAITNAMEDPIPE",
    "SYSWINDECRYPTFILE",
    "SYSWINENCRYPTFILE",
    "SYSWINVER",
};

bool is_regutil_function(const std::string &name) {
  return in_table(std::begin(regutil_functions), std::end(regutil_functions), upper_case(name));
}

namespace {

// One word of the program as the call scan sees it.
struct token {
  enum kind_t { symbol, string, other, clause_end } kind;
  std::string text;    // a symbol upper-cased, a string's contents, an other's character
  size_t line;         // where it starts
  bool open_follows;   // "(" right behind it, with no blank between
  bool colon_follows;  // ":" next, blanks and comments allowed between
  bool equal_follows;  // "=" next (but not "=="), blanks and comments allowed between
};

// Cuts the program into symbols, strings, other characters and the ends of
// clauses (";" and line ends that no comma continues), skipping comments,
// one token at a time: the scans look only a few tokens ahead, and a program
// may be far larger than its list of tokens should be. Reads no further than
// the first NUL, as the interpreter.
struct token_stream {
  explicit token_stream(const std::string &text)
      : t(text), n(std::min(text.size(), text.find('\0'))), i(skip_interpreter_line(t.data(), n)) {}
  const std::string &t;
  size_t n;
  size_t i;
  size_t line = 1;
  bool continued = false;   // the last token was a comma: the line goes on
  bool any = false;         // a token was read
  bool last_ended = false;  // the last token read was a clause end
  std::deque<token> ahead;  // read, not yet taken
};

// A line ends at a line feed, at a carriage return and at the two together.
static void count_lines(token_stream *s, size_t from, size_t to) {
  const std::string &t = s->t;
  for (size_t k = from; k < to; ++k) {
    if (t[k] == '\n' || (t[k] == '\r' && (k + 1 >= s->n || t[k + 1] != '\n'))) ++s->line;
  }
}

// Where the blanks and /* */ comments after offset at end.
static size_t next_offset(const token_stream &s, size_t at) {
  const std::string &t = s.t;
  for (;;) {
    while (at < s.n && (t[at] == ' ' || t[at] == '\t')) ++at;
    if (at + 1 < s.n && t[at] == '-' && t[at + 1] == '-') return at;
    size_t past = skip_comment(t.data(), s.n, at);
    if (past == at) return at;
    at = std::min(past, s.n);
  }
}

// Reads the token after the last one read into *k; false at the end.
static bool read_token(token_stream *s, token *k) {
  const std::string &t = s->t;
  const size_t n = s->n;
  size_t &i = s->i;
  while (i < n) {
    char c = t[i];
    size_t past_comment = skip_comment(t.data(), n, i);
    if (past_comment != i) {
      size_t end = std::min(past_comment, n);
      count_lines(s, i, end);
      i = end;
      continue;
    }
    *k = token{token::other, std::string(1, c), s->line, false, false, false};
    if (is_line_end(c) || c == ';') {
      count_lines(s, i, i + 1);
      ++i;
      if ((c == ';' || !s->continued) && (!s->any || !s->last_ended)) {
        k->kind = token::clause_end;
        s->any = s->last_ended = true;
        return true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    size_t past_string = skip_string(t.data(), n, i);
    if (past_string != i) {
      size_t end = std::min(past_string, n);
      k->kind = token::string;
      k->text.clear();
      // The contents, with each doubled quote as one.
      size_t close = past_string <= n ? past_string - 1 : n;
      for (size_t j = i + 1; j < close; ++j) {
        k->text += t[j];
        if (t[j] == c) ++j;
      }
      count_lines(s, i, end);
      i = end;
      // 'ff'x and '01'b are hexadecimal and binary strings, never names.
      if (i < n && strchr("xXbB", t[i]) != nullptr &&
          (i + 1 >= n || !is_symbol_char(static_cast<unsigned char>(t[i + 1])))) {
        k->kind = token::other;
        ++i;
      }
    } else if (is_symbol_char(static_cast<unsigned char>(c))) {
      size_t start = i;
      while (i < n && is_symbol_char(static_cast<unsigned char>(t[i]))) ++i;
      k->kind = token::symbol;
      k->text = upper_case(t.substr(start, i - start));
    } else {
      ++i;
    }
    k->open_follows = i < n && t[i] == '(';
    size_t next = next_offset(*s, i);
    k->colon_follows = next < n && t[next] == ':';
    k->equal_follows = next < n && t[next] == '=' && (next + 1 >= n || t[next + 1] != '=');
    s->continued = k->kind == token::other && c == ',';
    s->any = true;
    s->last_ended = false;
    return true;
  }
  return false;
}

// The token ahead places after the next one to take, or null past the end.
static const token *peek_token(token_stream *s, size_t ahead) {
  while (s->ahead.size() <= ahead) {
    token k;
    if (!read_token(s, &k)) return nullptr;
    s->ahead.push_back(std::move(k));
  }
  return &s->ahead[ahead];
}

// Takes the next token into *k; false at the end.
static bool take_token(token_stream *s, token *k) {
  if (peek_token(s, 0) == nullptr) return false;
  *k = std::move(s->ahead.front());
  s->ahead.pop_front();
  return true;
}

// Words that open part of a clause and may stand right before "(" without
// calling anything: "do while(x)", "if(a) then", "when(b)".
bool is_keyword_before_parenthesis(const std::string &word) {
  static const char *const words[] = {"BY",        "DO",        "ELSE",   "EXIT", "FOR",    "IF",
                                      "INTERPRET", "OTHERWISE", "RETURN", "SAY",  "SELECT", "THEN",
                                      "TO",        "UNTIL",     "WHEN",   "WHILE"};
  for (const char *w : words) {
    if (word == w) return true;
  }
  return false;
}

// A routine's name is a symbol that is not a constant.
bool is_name_symbol(const std::string &word) {
  return !word.empty() && !(word[0] >= '0' && word[0] <= '9') && word[0] != '.';
}

}  // namespace

// Notes the name that RxFuncAdd registers when k is RxFuncAdd and a string
// follows it as its first argument, or a symbol that a comma ends (whose
// value, unless the program assigns it, is its name): a function package's
// to answer.
static void note_registration(const token &k, token_stream *s, std::set<std::string> *registered) {
  if (k.kind != token::symbol || k.text != "RXFUNCADD") return;
  size_t at = k.open_follows ? 1 : 0;
  const token *name = peek_token(s, at);
  if (name == nullptr) return;
  const token *after = peek_token(s, at + 1);
  bool symbol = name->kind == token::symbol && is_name_symbol(name->text) && after != nullptr &&
                after->kind == token::other && after->text == ",";
  if (name->kind == token::string || symbol) registered->insert(upper_case(name->text));
}

// The symbols that the program assigns with "=" at the start of a clause.
static std::set<std::string> assigned_symbols(const std::string &program) {
  token_stream s(program);
  std::set<std::string> assigned;
  bool clause_start = true;
  token k;
  while (take_token(&s, &k)) {
    if (clause_start && k.kind == token::symbol && k.equal_follows) assigned.insert(k.text);
    clause_start = k.kind == token::clause_end ||
                   (k.kind == token::symbol &&
                    (k.text == "THEN" || k.text == "ELSE" || k.text == "OTHERWISE")) ||
                   (k.kind == token::other && k.text == ":");
  }
  return assigned;
}

std::vector<package_use> rxfuncadd_packages(const std::string &program) {
  token_stream s(program);
  std::vector<package_use> uses;
  std::set<std::string> assigned = assigned_symbols(program);
  // A symbol stands for its name unless the program assigns it.
  auto as_name = [&assigned](const token *t) {
    return t->kind == token::string ||
           (t->kind == token::symbol && is_name_symbol(t->text) && assigned.count(t->text) == 0);
  };
  // True when what follows an argument ends it: a comma, ")" or the clause's end.
  auto named_alone = [](const token *after) {
    return after == nullptr || after->kind == token::clause_end ||
           (after->kind == token::other && (after->text == "," || after->text == ")"));
  };
  token k;
  while (take_token(&s, &k)) {
    if (k.kind != token::symbol || k.text != "RXFUNCADD") continue;
    // RxFuncAdd(name, library, entry) or CALL RxFuncAdd name, library, entry.
    size_t at = k.open_follows ? 1 : 0;
    const token *name = peek_token(&s, at);
    const token *comma = peek_token(&s, at + 1);
    const token *library = peek_token(&s, at + 2);
    if (name == nullptr || name->kind == token::clause_end || comma == nullptr ||
        comma->kind != token::other || comma->text != "," || library == nullptr)
      continue;
    bool named = library->kind == token::string;
    const token *after = peek_token(&s, at + 3);
    // A string that an expression continues ('lib' || x) names no library.
    if (named && !named_alone(after)) named = false;
    // call RxFuncAdd SysLoadFuncs, RexxUtil, SysLoadFuncs: a symbol's value
    // is its name, unless the program assigns it.
    bool symbol = library->kind == token::symbol && as_name(library) && named_alone(after);
    uses.push_back({named ? library->text : "", k.line,
                    as_name(name) ? upper_case(name->text) : std::string(),
                    symbol ? library->text : std::string()});
  }
  return uses;
}

bool loads_regutil(const std::string &program) {
  for (const package_use &use : rxfuncadd_packages(program)) {
    std::string library = upper_case(use.library.empty() ? use.symbol_library : use.library);
    if (use.function == "SYSLOADFUNCS" && (library == "REGUTIL" || library == "REXXUTIL"))
      return true;
  }
  return false;
}

std::vector<std::string> standalone_package_warnings(const std::string &text,
                                                     const std::string &path, bool is_program) {
  std::vector<std::string> warnings;
  for (const package_use &use : rxfuncadd_packages(text)) {
    std::string library = use.library.empty() ? use.symbol_library : use.library;
    for (char &c : library) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (library == "regutil" || library == "rexxutil") continue;
    warnings.push_back(std::string(is_program ? "the program '" : "the routine '") + path +
                       "' line " + std::to_string(use.line) + " loads " +
                       (use.library.empty() ? std::string("a function package named at run time")
                                            : "the function package '" + use.library + "'") +
                       " with RxFuncAdd, but a standalone executable holds only the regutil "
                       "package and loads no other");
  }
  return warnings;
}

std::vector<routine_call> external_calls(const std::string &program, interpreter_kind kind) {
  token_stream s(program);
  std::set<std::string> labels, registered;
  // The first call of each name by symbol, which a label answers, and by
  // string, which only an external routine or a built-in function answers.
  std::vector<std::pair<routine_call, bool>> calls;
  std::set<std::pair<std::string, bool>> called;
  auto add_call = [&](const std::string &written, size_t line, bool by_string) {
    std::string name = upper_case(written);
    if (name.empty() || is_builtin_function(name, kind)) return;
    if (called.insert({name, by_string}).second) {
      calls.push_back({{name, line, written}, by_string});
    }
  };
  bool clause_start = true;
  token k;
  while (take_token(&s, &k)) {
    note_registration(k, &s, &registered);
    if (k.kind == token::clause_end) {
      clause_start = true;
      continue;
    }
    bool at_start = clause_start;
    clause_start = false;
    if (k.kind == token::other) {
      // What follows a label's colon starts a clause of its own.
      if (k.text == ":") clause_start = true;
      continue;
    }
    if (k.kind == token::symbol &&
        (k.text == "THEN" || k.text == "ELSE" || k.text == "OTHERWISE")) {
      clause_start = true;
      continue;
    }
    if (at_start && k.kind == token::symbol && k.colon_follows) {
      labels.insert(k.text);
      continue;
    }
    token target;
    if (at_start && k.kind == token::symbol && k.text == "CALL" && !k.equal_follows &&
        take_token(&s, &target)) {
      // CALL alone is no call (and in a valid program a variable that the
      // scan took for a keyword): the clause end after it still ends its clause.
      if (target.kind == token::clause_end) {
        clause_start = true;
        continue;
      }
      note_registration(target, &s, &registered);
      bool condition =
          target.kind == token::symbol && (target.text == "ON" || target.text == "OFF");
      if (!condition && (target.kind == token::string ||
                         (target.kind == token::symbol && is_name_symbol(target.text)))) {
        add_call(target.text, target.line, target.kind == token::string);
      }
      continue;
    }
    if (!k.open_follows) continue;
    if (k.kind == token::string) {
      add_call(k.text, k.line, true);
    } else if (is_name_symbol(k.text) && !is_keyword_before_parenthesis(k.text)) {
      add_call(k.text, k.line, false);
    }
  }

  std::vector<routine_call> out;
  std::set<std::string> named;
  bool regutil = loads_regutil(program);
  for (const auto &call : calls) {
    const routine_call &c = call.first;
    bool by_string = call.second;
    if (!by_string && labels.count(c.name) > 0) continue;
    if (registered.count(c.name) > 0 || (regutil && is_regutil_function(c.name))) continue;
    if (named.insert(c.name).second) out.push_back(c);
  }
  return out;
}

std::vector<routine_call> interpreted_calls(const std::string &program) {
  token_stream s(program);
  std::vector<routine_call> out;
  bool clause_start = true;
  token k;
  while (take_token(&s, &k)) {
    bool at_start = clause_start;
    clause_start = k.kind == token::clause_end || (k.kind == token::other && k.text == ":") ||
                   (k.kind == token::symbol &&
                    (k.text == "THEN" || k.text == "ELSE" || k.text == "OTHERWISE"));
    if (!at_start || k.kind != token::symbol || k.text != "INTERPRET" || k.equal_follows ||
        k.colon_follows)
      continue;
    // The tokens of the instruction, up to the end of its clause. Only a
    // string that is the whole instruction is a clause of its own; any string
    // may end in CALL, the name following from the rest.
    std::vector<token> parts;
    token part;
    while (take_token(&s, &part) && part.kind != token::clause_end) parts.push_back(part);
    for (const token &p : parts) {
      if (p.kind != token::string) continue;
      if (parts.size() == 1) {
        for (routine_call call : external_calls(p.text)) {
          call.line = p.line;
          out.push_back(call);
        }
      }
      std::string text = upper_case(p.text);
      while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      size_t word = text.find_last_of(" \t;");
      if (text.compare(word == std::string::npos ? 0 : word + 1, std::string::npos, "CALL") == 0)
        out.push_back({"", p.line, ""});
    }
    clause_start = true;
  }
  return out;
}
