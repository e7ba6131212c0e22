// The interception behind memory_files.h. The interpreter looks for an
// external routine in one fixed sequence: it reads REGINA_SUFFIXES, then
// REGINA_MACROS, then opens each candidate file of each folder in turn with
// fopen(path, "rb"), and makes a full path of the one it opened with
// realpath. A search is recognised by the first two reads, one after the
// other; REGINA_MACROS is then answered with the served folder first, and
// the opens in that folder are served until the search moves on to another
// folder or reads another variable. Any other open, read or full path, a
// stream function's above all, gets the C library's own answer, so that
// only the routine search ever sees a served text.
#include "memory_files.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "os.h"


namespace {

enum search_state {
  no_search,        // nothing to serve
  search_begun,     // REGINA_SUFFIXES was the last variable read
  in_folder,        // REGINA_MACROS answered: the opens in the folder are served
  file_served,      // a file opened: its full path is asked next
};

struct served {
  char *folder;  // with no folder separator at its end
  size_t folder_length;
  memory_file_lookup lookup;
  search_state state;
  char *macros;  // the last answer to REGINA_MACROS, kept until the next
  char *opened;  // the path of the file last served, until its full path is asked
};

served serving;

bool in_served_folder(const char *path) {
  return strncmp(path, serving.folder, serving.folder_length) == 0 &&
         path[serving.folder_length] == os_folder_separator;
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
  free(serving.folder);
  free(serving.macros);
  free(serving.opened);
  serving = served();
}

char *served_getenv(const char *name, char *(*real)(const char *)) {
  if (serving.folder == nullptr || name == nullptr) return real(name);
  search_state was = serving.state;
  serving.state = no_search;
  if (strcmp(name, "REGINA_SUFFIXES") == 0) {
    serving.state = search_begun;
  } else if (was == search_begun && strcmp(name, "REGINA_MACROS") == 0) {
    char *value = macros_value(real(name));
    // Without memory the search goes on without the served folder.
    if (value == nullptr) return real(name);
    serving.state = in_folder;
    return value;
  }
  return real(name);
}

FILE *served_fopen(const char *path, const char *mode,
                   FILE *(*real)(const char *, const char *)) {
  if (serving.state != in_folder || path == nullptr) return real(path, mode);
  if (!in_served_folder(path)) {
    // The search has left the folder.
    serving.state = no_search;
    return real(path, mode);
  }
  const char *text = nullptr;
  size_t length = 0;
  if (mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr ||
      !serving.lookup(path + serving.folder_length + 1, &text, &length)) {
    // No such file: the folder does not exist on disk, and nothing in it does.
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
  serving.state = file_served;
  return f;
}

char *served_realpath(const char *path, char *resolved, char *(*real)(const char *, char *)) {
  if (serving.state != file_served || path == nullptr || strcmp(path, serving.opened) != 0)
    return real(path, resolved);
  serving.state = no_search;
  // The served path is already whole: the folder is the executable's own path.
  size_t n = strlen(path);
  if (resolved == nullptr) return strdup(path);
  if (n >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(resolved, path, n + 1);
  return resolved;
}
