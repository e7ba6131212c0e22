// Bindlet_GetArgv0: the best available name for the running program, with the
// operating-system query behind a replaceable pointer so that tests can fail it.
#include "getargv0.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "os.h"

exe_path_query bindlet_exe_path_query = os_executable_path;

enum query_result { query_failed, query_no_memory, query_done };

// Asks the query with a buffer that grows until the whole path fits, so that
// no path is ever cut; *path receives the malloc'd path on query_done.
static query_result query_exe_path(char **path) {
  const size_t largest = 1 << 20;
  for (size_t size = 4096; size <= largest; size *= 2) {
    char *buf = static_cast<char *>(malloc(size));
    if (buf == nullptr) return query_no_memory;
    long n = bindlet_exe_path_query(buf, size);
    if (n >= 0 && static_cast<size_t>(n) < size) {
      *path = buf;
      return query_done;
    }
    free(buf);
    if (n < 0) return query_failed;
  }
  return query_failed;
}

static bool is_absolute(const char *path) {
  if (path[0] == '/') return true;
  if (path[0] == '\\' && path[1] == '\\') return true;
  return isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\';
}

char *Bindlet_GetArgv0(char *argv0) {
  char *path = nullptr;
  switch (query_exe_path(&path)) {
    case query_done: {
      char *copy = strdup(path);
      free(path);
      return copy;
    }
    case query_no_memory:
      return nullptr;
    case query_failed:
      break;
  }
  if (argv0 == nullptr || !is_absolute(argv0)) return nullptr;
  return argv0;
}
