// The interception behind memory_files.h. The interpreter looks for an
// external routine in one fixed sequence: it reads REGINA_SUFFIXES; a name
// that holds a folder is then tried as it is and with each suffix; any other
// name is tried in each folder of REGINA_MACROS, in the current folder, then
// (after reading PATH) in each folder of PATH, each time alone and with each
// suffix, in an order that the name, the suffixes and the folders fix. It
// opens each candidate with fopen(path, "rb") and makes a full path of the
// one it opened with realpath. The search is followed call by call: once it
// has begun, every open must be the very candidate the search tries next,
// and the first call that is not (another variable, another path, a full
// path) ends it. Only its candidates in the served folder are served, only
// while it lasts. Outside a search, the calls are the program's own, which
// memory_data.cc serves from the data files; everything else gets the C
// library's own answer. Where
// the interpreter hands the search's own calls over apart (the standalone
// interpreter, on Linux and Windows), they alone are followed, and the
// program's never meet them.
#include "memory_files.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "os.h"
#include "routine_names.h"

namespace {

enum search_phase {
  no_search,         // nothing followed: calls are the program's own
  suffixes_read,     // REGINA_SUFFIXES was the last call
  named,             // a name with a folder: its own candidates only
  in_folders,        // the folders of REGINA_MACROS, then the current one
  waiting_for_path,  // those are done: PATH is read next
  in_path,           // the folders of PATH
  file_served,       // a served file opened: its full path is asked next
};

struct served {
  char *folder;  // with no folder separator at its end
  size_t folder_length;
  memory_file_lookup lookup;
  char *macros;  // the last answer to REGINA_MACROS, kept until the next
  char *opened;  // the path of the file last served, until its full path is asked
};

served serving;

}  // namespace

namespace {

// The search in progress. Its folders are pieces of a list (the answer to
// REGINA_MACROS or PATH, copied), walked from next; the current folder is
// folder, and candidate is the index of the next candidate tried in it.
struct search {
  search_phase phase;
  char *suffixes;      // REGINA_SUFFIXES as read; null when unset
  char *name;          // the name searched for; null until the first open tells it
  char *list;          // the folders of the phase, a copy
  char *next;          // where the next folder of list begins; null after the last
  const char *folder;  // the folder searched now; null for a named search
  bool served_folder;  // folder is the served one
  bool name_alone;     // the name alone is a candidate (not in PATH)
  bool current_done;   // the current folder has had its turn
  int candidate;
};

search searching;

void end_search() {
  free(searching.suffixes);
  free(searching.name);
  free(searching.list);
  searching = search();
}

bool is_name_separator(char c) { return c != '\0' && strchr(os_name_separators, c) != nullptr; }

bool same_suffix(const char *a, const char *b, size_t n) {
  if (!os_suffix_case_blind) return memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The suffixes the search tries, REGINA_SUFFIXES's then its own, as the
// interpreter splits them: at commas, dots, blanks and the list separator.
struct suffix_walk {
  const char *lists[2];
  int list;
  const char *at;
};

suffix_walk walk_suffixes(const char *suffixes) {
  return {{suffixes, BINDLET_ROUTINE_EXTENSIONS}, 0, suffixes};
}

bool is_suffix_delimiter(char c) {
  return c == ',' || c == '.' || c == os_list_separator || isspace(static_cast<unsigned char>(c));
}

// The next suffix and its length; false after the last.
bool next_suffix(suffix_walk *w, const char **suffix, size_t *length) {
  for (;;) {
    if (w->at != nullptr) {
      while (is_suffix_delimiter(*w->at)) ++w->at;
      if (*w->at != '\0') {
        size_t n = 1;
        while (w->at[n] != '\0' && !is_suffix_delimiter(w->at[n])) ++n;
        *suffix = w->at;
        *length = n;
        w->at += n;
        return true;
      }
    }
    if (++w->list >= 2) return false;
    w->at = w->lists[w->list];
  }
}

// The path the search builds of folder (null for none) and name into out,
// which holds os_search_path_max + 1 bytes; false when it would not fit,
// which makes the search skip the folder.
bool join_path(const char *folder, const char *name, char *out) {
  size_t f = folder != nullptr ? strlen(folder) : 0, n = strlen(name);
  // The interpreter looks for the name's first character among the
  // separators with strchr, which finds an empty name's terminator there:
  // the empty name is the folder itself.
  bool separate =
      f > 0 && name[0] != '\0' && !is_name_separator(name[0]) && !is_name_separator(folder[f - 1]);
  if (f + separate + n > os_search_path_max) return false;
  if (f > 0) memcpy(out, folder, f);
  if (separate) out[f] = os_folder_separator;
  memcpy(out + f + separate, name, n + 1);
  return true;
}

// The index-th path that the search tries in folder, as the interpreter
// builds it, into out (os_search_path_max + 1 bytes); false when it tries
// fewer. The name alone comes first where it is tried; a name that ends in a
// suffix of the list is tried only so (in PATH: alone after all); any other
// name then with each suffix, in the list's order, as far as it fits.
bool candidate_path(const char *folder, const char *name, const char *suffixes, bool name_alone,
                    int index, char *out) {
  if (!join_path(folder, name, out)) return false;
  size_t length = strlen(out);
  int count = 0;
  if (name_alone && count++ == index) return true;
  const char *s = nullptr;
  size_t n = 0;
  suffix_walk w = walk_suffixes(suffixes);
  while (next_suffix(&w, &s, &n)) {
    // The interpreter compares all but the suffix's last character.
    if (n + 1 > length || out[length - n - 1] != '.' || !same_suffix(s, out + length - n, n - 1))
      continue;
    return !name_alone && count == index;
  }
  w = walk_suffixes(suffixes);
  while (next_suffix(&w, &s, &n)) {
    if (n + 1 + length > os_search_path_max) continue;
    if (count++ != index) continue;
    out[length] = '.';
    memcpy(out + length + 1, s, n);
    out[length + 1 + n] = '\0';
    return true;
  }
  return false;
}

bool in_served_folder(const char *path) {
  return strncmp(path, serving.folder, serving.folder_length) == 0 &&
         path[serving.folder_length] == os_folder_separator &&
         strpbrk(path + serving.folder_length + 1, os_name_separators) == nullptr;
}

// Moves the search to the next folder of its list, or past the list's end
// (then the current folder, in REGINA_MACROS's phase); false when none is left.
bool next_folder() {
  searching.candidate = 0;
  searching.served_folder = false;
  if (searching.next != nullptr) {
    char *folder = searching.next;
    char *end = strchr(folder, os_list_separator);
    searching.next = end != nullptr ? end + 1 : nullptr;
    if (end != nullptr) *end = '\0';
    if (folder[0] == '\0') {
      if (!os_empty_folder_is_current) return next_folder();
      folder = const_cast<char *>(".");
    }
    searching.folder = folder;
    return true;
  }
  if (searching.phase == in_folders && !searching.current_done) {
    searching.current_done = true;
    if (os_search_looks_in_current_folder()) {
      searching.folder = ".";
      return true;
    }
  }
  searching.folder = nullptr;
  return false;
}

// Begins the walk of a list of folders (a copy of value, which may be null).
// false when there is no memory: the search is not followed further.
bool walk_folders(const char *value, search_phase phase) {
  free(searching.list);
  searching.list = nullptr;
  searching.next = nullptr;
  if (value != nullptr && value[0] != '\0') {
    searching.list = strdup(value);
    if (searching.list == nullptr) return false;
    searching.next = searching.list;
  }
  searching.phase = phase;
  searching.name_alone = phase != in_path;
  return true;
}

// Learns the name from the search's first open, path: the name after the
// first folder from the current one on that path begins with. false when the
// open is no candidate of any.
bool learn_name(const char *path) {
  for (; searching.folder != nullptr; next_folder()) {
    size_t f = strlen(searching.folder);
    if (strncmp(path, searching.folder, f) != 0) continue;
    const char *name = path + f;
    // The folder itself: the search for an empty name (call '').
    if (*name != '\0' && f > 0 && !is_name_separator(searching.folder[f - 1])) {
      if (*name != os_folder_separator) continue;
      ++name;
      if (*name == '\0') continue;
    }
    if (strpbrk(name, os_name_separators) != nullptr) continue;
    searching.name = strdup(name);
    return searching.name != nullptr;
  }
  return false;
}

// True when path is the candidate that the search tries next, which it then
// counts as tried; the search's folder is the one it is in.
bool is_next_candidate(const char *path) {
  if (searching.name == nullptr) {
    if (searching.phase == named) {
      if (strlen(path) > os_search_path_max) return false;
      searching.name = strdup(path);
      if (searching.name == nullptr) return false;
    } else if (!learn_name(path)) {
      return false;
    }
  }
  char *expected = static_cast<char *>(malloc(os_search_path_max + 1));
  if (expected == nullptr) return false;
  bool found = false;
  for (;;) {
    if (candidate_path(searching.folder, searching.name, searching.suffixes, searching.name_alone,
                       searching.candidate, expected)) {
      found = strcmp(path, expected) == 0;
      break;
    }
    if (searching.phase == named || !next_folder()) break;
  }
  free(expected);
  if (!found) return false;
  ++searching.candidate;
  return true;
}

// After a candidate failed: whether the search tries any other, and when not,
// what comes next (PATH, or the end).
void after_failed_candidate() {
  char *expected = static_cast<char *>(malloc(os_search_path_max + 1));
  if (expected == nullptr) {
    end_search();
    return;
  }
  for (;;) {
    if (candidate_path(searching.folder, searching.name, searching.suffixes, searching.name_alone,
                       searching.candidate, expected))
      break;
    if (searching.phase != named && next_folder()) continue;
    if (searching.phase == in_folders) {
      searching.phase = waiting_for_path;
    } else {
      end_search();
    }
    break;
  }
  free(expected);
}

// REGINA_MACROS as the search is to see it: the served folder, then the
// folders of the real value. An empty value has no folders: with a list
// separator after ours it would name the current folder.
char *macros_value(const char *real) {
  size_t n = serving.folder_length, extra = real != nullptr && real[0] != '\0' ? strlen(real) : 0;
  char *value = static_cast<char *>(malloc(n + 1 + extra + 1));
  if (value == nullptr) return nullptr;
  memcpy(value, serving.folder, n);
  if (extra > 0) {
    value[n] = os_list_separator;
    memcpy(value + n + 1, real, extra + 1);
  } else {
    value[n] = '\0';
  }
  free(serving.macros);
  serving.macros = value;
  return value;
}

// The served file's stream for path, the search's candidate in the served
// folder; null with errno ENOENT when there is no such file, as there is no
// such folder on disk. The candidates of the empty name are the folder
// itself and it with each suffix, no file of it: as on disk, the search then
// goes on in the folders after it.
FILE *serve_candidate(const char *path, const char *mode) {
  const char *text = nullptr;
  size_t length = 0;
  if (mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr ||
      !in_served_folder(path) ||
      !serving.lookup(path + serving.folder_length + 1, &text, &length)) {
    errno = ENOENT;
    return nullptr;
  }
  FILE *f = os_memory_stream(text, length);
  char *opened = f != nullptr ? strdup(path) : nullptr;
  if (opened == nullptr) {
    // Left to the search, the call would reach a file or a command of the
    // same name.
    fputs("No memory for a routine call\n", stderr);
    exit(1);
  }
  free(serving.opened);
  serving.opened = opened;
  return f;
}

// Whether a hook is running. An executable linked with the interpreter's
// archive may link the shared library's hooks too (the C library's function
// that --wrap names __real_ is then the other hook): the inner call is then
// the C library's own, and the search is followed once.
bool in_hook;

// The next getenv is the program's own.
bool program_read_expected;

// The program itself as a file, between serve_program_file and the
// interpreter's open of it (stream set), then until it asks for its full
// path (awaiting_full_path). The stream stays in opened until it is closed.
struct program_file {
  char *path;
  FILE *stream;
  bool awaiting_full_path;
  FILE *opened;
  bool closed;
};

program_file program;

// The program's stream, when path is the program's and the interpreter is
// to open it now; else null.
FILE *take_program_stream(const char *path, const char *mode) {
  if (program.stream == nullptr || path == nullptr || mode == nullptr || mode[0] != 'r' ||
      strchr(mode, '+') != nullptr || strcmp(path, program.path) != 0)
    return nullptr;
  FILE *f = program.stream;
  program.stream = nullptr;
  program.opened = f;
  program.awaiting_full_path = true;
  end_search();
  return f;
}

// True when path is the program's, just opened, whose full path the
// interpreter asks for now: it is path itself, as the name the program was
// started by.
bool is_program_full_path(const char *path) {
  bool is = program.awaiting_full_path && path != nullptr && strcmp(path, program.path) == 0;
  program.awaiting_full_path = false;
  return is;
}

// The search is followed as soon as anything is served: without routines
// too, or it would be served data. mixed: the calls may be the program's as
// well as the search's; else they are the search's alone, which is followed
// only while routines are served, and a read is never the program's.
char *follow_getenv(const char *name, char *(*real)(const char *), bool mixed) {
  if (!mixed) {
    program_read_expected = false;
    if (serving.folder == nullptr) return real(name);
  }
  if ((serving.folder == nullptr && !memory_data_served()) || name == nullptr) return real(name);
  if (program_read_expected) {
    program_read_expected = false;
    end_search();
    return real(name);
  }
  search_phase was = searching.phase;
  if (was == waiting_for_path || was == in_folders) {
    if (strcmp(name, "PATH") == 0) {
      char *value = real(name);
      if (!walk_folders(value, in_path) || !next_folder()) end_search();
      return value;
    }
  }
  if (was == suffixes_read && strcmp(name, "REGINA_MACROS") == 0) {
    char *real_value = real(name);
    char *value = serving.folder != nullptr ? macros_value(real_value) : real_value;
    // Without memory the search goes on without the served folder.
    if ((serving.folder != nullptr && value == nullptr) || !walk_folders(value, in_folders)) {
      end_search();
      return value != nullptr ? value : real_value;
    }
    // The served folder is the first of the list, unless its name holds the
    // list separator, which then cuts it into folders that are not served.
    next_folder();
    searching.served_folder = serving.folder != nullptr && searching.folder != nullptr &&
                              strcmp(searching.folder, serving.folder) == 0;
    return value;
  }
  end_search();
  char *value = real(name);
  if (strcmp(name, "REGINA_SUFFIXES") == 0) {
    searching.phase = suffixes_read;
    if (value != nullptr) {
      searching.suffixes = strdup(value);
      if (searching.suffixes == nullptr) end_search();
    }
  }
  return value;
}

// An open that is no step of the search: the program's where the calls are
// mixed, the C library's where they are the search's alone.
FILE *unfollowed_fopen(const char *path, const char *mode,
                       FILE *(*real)(const char *, const char *), bool mixed) {
  return mixed ? data_fopen(path, mode, real) : real(path, mode);
}

FILE *follow_fopen(const char *path, const char *mode, FILE *(*real)(const char *, const char *),
                   bool mixed) {
  FILE *own = take_program_stream(path, mode);
  if (own != nullptr) return own;
  if (searching.phase == no_search || path == nullptr)
    return unfollowed_fopen(path, mode, real, mixed);
  if (searching.phase == suffixes_read) {
    // A name with a folder: the search opens its candidates at once.
    searching.phase = named;
    searching.folder = nullptr;
    searching.name_alone = true;
  }
  if (searching.phase == file_served || searching.phase == waiting_for_path ||
      !is_next_candidate(path)) {
    end_search();
    return unfollowed_fopen(path, mode, real, mixed);
  }
  bool served_here = searching.phase == named ? serving.folder != nullptr && in_served_folder(path)
                                              : searching.served_folder;
  FILE *f = served_here ? serve_candidate(path, mode) : real(path, mode);
  if (f != nullptr) {
    end_search();
    if (served_here) searching.phase = file_served;
  } else {
    int error = errno;
    after_failed_candidate();
    errno = error;
  }
  return f;
}

char *follow_realpath(const char *path, char *resolved, char *(*real)(const char *, char *),
                      bool mixed) {
  if (is_program_full_path(path)) return whole_path(path, resolved);
  if (searching.phase != file_served || path == nullptr || serving.opened == nullptr ||
      strcmp(path, serving.opened) != 0) {
    end_search();
    return mixed ? data_realpath(path, resolved, real) : real(path, resolved);
  }
  end_search();
  // The served path is already whole: the folder is the executable's own
  // path, and short enough for the whole path to fit (os_routine_folder).
  return whole_path(path, resolved);
}

// The hooks' call of follow (follow_getenv, follow_fopen or follow_realpath)
// with args, real and mixed; inside a hook already, the call is the C
// library's own, which real answers.
template <typename Follow, typename Result, typename... Args>
Result follow_once(Follow follow, Result (*real)(Args...), bool mixed, Args... args) {
  if (in_hook) return real(args...);
  in_hook = true;
  Result result = follow(args..., real, mixed);
  in_hook = false;
  return result;
}

}  // namespace

bool serve_memory_files(const char *folder, memory_file_lookup lookup) {
  if (!os_memory_file_hooks_linked()) {
    fputs("The executable was linked without its routine support\n", stderr);
    return false;
  }
  size_t n = strlen(folder);
  while (n > 1 && folder[n - 1] == os_folder_separator) --n;
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr) {
    fputs("No memory for the program's routines\n", stderr);
    return false;
  }
  memcpy(copy, folder, n);
  copy[n] = '\0';
  stop_serving_memory_files();
  serving.folder = copy;
  serving.folder_length = n;
  serving.lookup = lookup;
  return true;
}

void stop_serving_memory_files() {
  end_search();
  program_read_expected = false;
  free(serving.folder);
  free(serving.macros);
  free(serving.opened);
  serving = served();
}

bool memory_files_served() { return serving.folder != nullptr || memory_data_served(); }

bool serve_program_file(const char *path, char *text, size_t length, size_t size) {
  stop_serving_program_file();
  char *copy = strdup(path);
  FILE *f = copy != nullptr ? os_read_once_stream(text, length, size, &program.closed) : nullptr;
  if (f == nullptr) {
    free(copy);
    return false;
  }
  program.path = copy;
  program.stream = f;
  return true;
}

void stop_serving_program_file() {
  if (program.stream != nullptr) fclose(program.stream);
  // An error while the interpreter reads the program leaves its parse
  // without the close.
  if (program.opened != nullptr && !program.closed) fclose(program.opened);
  free(program.path);
  program = program_file();
}

void expect_program_environment_read() { program_read_expected = true; }

char *served_getenv(const char *name, char *(*real)(const char *)) {
  return follow_once(follow_getenv, real, true, name);
}

FILE *served_fopen(const char *path, const char *mode, FILE *(*real)(const char *, const char *)) {
  return follow_once(follow_fopen, real, true, path, mode);
}

char *served_realpath(const char *path, char *resolved, char *(*real)(const char *, char *)) {
  return follow_once(follow_realpath, real, true, path, resolved);
}

char *search_getenv(const char *name, char *(*real)(const char *)) {
  return follow_once(follow_getenv, real, false, name);
}

FILE *search_fopen(const char *path, const char *mode, FILE *(*real)(const char *, const char *)) {
  return follow_once(follow_fopen, real, false, path, mode);
}

char *search_realpath(const char *path, char *resolved, char *(*real)(const char *, char *)) {
  return follow_once(follow_realpath, real, false, path, resolved);
}
