// The hooks of a Windows executable (memory_files.h). Regina for Windows,
// which bindlet target add compiles, looks for external routines through
// the bindlet_search_ functions defined here (a patch of its files.c), and
// through nothing else: only they reach the routines. For data, its files.c
// opens files with fopen, makes full paths with _fullpath and stats a file by
// name with _stat64, and is compiled with those names defined as the ones
// below, so that every such call comes here, and the C library's or the
// system's own answers what is not served. The system headers declare the
// two that Windows exports as imported from a DLL: a call of them goes
// through a pointer named __imp_NAME, defined here too. Every Windows
// executable links this file, with or without routines and data.
#ifdef _WIN32
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "memory_files.h"

extern "C" {

const char bindlet_memory_files_windows[] = "windows";

char *bindlet_search_getenv(const char *name);
FILE *bindlet_search_fopen(const char *path, const char *mode);
char *bindlet_search_fullpath(char *full, const char *path, size_t size);
FILE *bindlet_fopen(const char *path, const char *mode);
char *bindlet_fullpath(char *full, const char *path, size_t size);
int bindlet_stat64(const char *path, struct _stat64 *buf);
}

namespace {

// The system's value of the variable name, in a buffer kept until the next
// call; null when it is not set.
char *system_getenv(const char *name) {
  static char *value;
  static DWORD capacity;
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name, value, capacity);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n < capacity) {
      if (value == nullptr) return nullptr;
      value[n] = '\0';
      return value;
    }
    // Too small: n is the size that the value and its NUL need.
    char *grown = static_cast<char *>(realloc(value, n + 1));
    if (grown == nullptr) return nullptr;
    value = grown;
    capacity = n + 1;
  }
}

// _fullpath's size for the call in progress, which realpath does not take.
size_t fullpath_size;
char *system_fullpath(const char *path, char *full) { return _fullpath(full, path, fullpath_size); }

// _fullpath of path into full (size bytes) through hook, which takes
// realpath's arguments; a served path that does not fit is no full path.
char *fullpath_through(char *full, const char *path, size_t size,
                       char *(*hook)(const char *, char *, char *(*)(const char *, char *))) {
  fullpath_size = size;
  char *result = hook(path, full, system_fullpath);
  if (result != nullptr && full != nullptr && strlen(result) >= size) return nullptr;
  return result;
}

}  // namespace

extern "C" {

char *bindlet_search_getenv(const char *name) { return search_getenv(name, system_getenv); }

FILE *bindlet_search_fopen(const char *path, const char *mode) {
  return search_fopen(path, mode, fopen);
}

char *bindlet_search_fullpath(char *full, const char *path, size_t size) {
  return fullpath_through(full, path, size, search_realpath);
}

// The interpreter describes a stream's error by the system's last error: a
// data file refused for writing is described as a read-only file is.
FILE *bindlet_fopen(const char *path, const char *mode) {
  FILE *f = data_fopen(path, mode, fopen);
  memory_data_file file;
  int error = 0;
  if (f == nullptr && errno == EACCES && served_data_file(path, &file, &error) && error == 0)
    SetLastError(ERROR_ACCESS_DENIED);
  return f;
}

char *bindlet_fullpath(char *full, const char *path, size_t size) {
  return fullpath_through(full, path, size, data_realpath);
}

// A data file is a regular file that no one may write, as the C library
// describes one: on the drive of its path.
int bindlet_stat64(const char *path, struct _stat64 *buf) {
  memory_data_file file;
  int error = 0;
  if (buf == nullptr || !served_data_file(path, &file, &error)) return _stat64(path, buf);
  if (error != 0) {
    errno = error;
    return -1;
  }
  memset(buf, 0, sizeof *buf);
  const int readable = _S_IREAD | (_S_IREAD >> 3) | (_S_IREAD >> 6);
  buf->st_mode = file.is_folder ? _S_IFDIR | readable | (_S_IEXEC | _S_IEXEC >> 3 | _S_IEXEC >> 6)
                                : _S_IFREG | readable;
  buf->st_nlink = 1;
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':')
    buf->st_dev = buf->st_rdev = (path[0] & ~0x20) - 'A';
  buf->st_size = static_cast<__int64>(file.size);
  buf->st_atime = buf->st_mtime = buf->st_ctime = static_cast<__time64_t>(file.modified);
  return 0;
}

// The pointers through which the calls declared as imports go.
char *(*__imp_bindlet_fullpath)(char *, const char *, size_t) = bindlet_fullpath;
int (*__imp_bindlet_stat64)(const char *, struct _stat64 *) = bindlet_stat64;
}
#endif
