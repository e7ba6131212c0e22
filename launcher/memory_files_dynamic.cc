// The hooks of an executable linked with the interpreter's shared library:
// the executable's own getenv, fopen, realpath, stat and strerror functions are the
// ones the library's calls reach, and the C library's come next. Each is
// defined only as far as it serves routines and data (memory_files.h). Windows has its own hooks
// (memory_files_windows.cc).
#ifndef _WIN32
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "memory_files.h"
#include "os.h"

extern "C" const char bindlet_memory_files_dynamic[] = "dynamic";

extern char **environ;

namespace {

// The C library's definition of name, the next after the executable's.
template <typename F>
F next_definition(F *slot, const char *name) {
  if (*slot == nullptr) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

// getenv as the C library has it, for a call made while dlsym is still
// looking for the library's own, should dlsym ask for a variable itself.
char *environment_value(const char *name) {
  size_t n = strlen(name);
  for (char **e = environ; e != nullptr && *e != nullptr; ++e)
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

char *(*real_getenv)(const char *);
bool finding_getenv;

char *library_getenv(const char *name) {
  if (real_getenv == nullptr) {
    if (finding_getenv) return environment_value(name);
    finding_getenv = true;
    next_definition(&real_getenv, "getenv");
    finding_getenv = false;
    if (real_getenv == nullptr) return environment_value(name);
  }
  return real_getenv(name);
}

FILE *(*real_fopen)(const char *, const char *);
FILE *(*real_fopen64)(const char *, const char *);
char *(*real_realpath)(const char *, char *);
char *(*real_realpath_chk)(const char *, char *, size_t);
size_t checked_size;

FILE *library_fopen(const char *path, const char *mode) {
  return next_definition(&real_fopen, "fopen")(path, mode);
}

FILE *library_fopen64(const char *path, const char *mode) {
  return next_definition(&real_fopen64, "fopen64")(path, mode);
}

char *library_realpath(const char *path, char *resolved) {
  return next_definition(&real_realpath, "realpath")(path, resolved);
}

char *library_realpath_chk(const char *path, char *resolved) {
  return next_definition(&real_realpath_chk, "__realpath_chk")(path, resolved, checked_size);
}

char *(*real_strerror)(int);

char *library_strerror(int error) { return next_definition(&real_strerror, "strerror")(error); }

int (*real_open)(const char *, int, ...);
int (*real_open64)(const char *, int, ...);
int (*real_access)(const char *, int);
DIR *(*real_opendir)(const char *);
struct dirent *(*real_readdir)(DIR *);
struct dirent64 *(*real_readdir64)(DIR *);
int (*real_closedir)(DIR *);

int library_open(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int mode = va_arg(rest, int);
  va_end(rest);
  return next_definition(&real_open, "open")(path, flags, mode);
}

int library_open64(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int mode = va_arg(rest, int);
  va_end(rest);
  return next_definition(&real_open64, "open64")(path, flags, mode);
}

int library_access(const char *path, int mode) {
  return next_definition(&real_access, "access")(path, mode);
}

DIR *library_opendir(const char *path) { return next_definition(&real_opendir, "opendir")(path); }

struct dirent *library_readdir(DIR *dir) {
  return next_definition(&real_readdir, "readdir")(dir);
}

struct dirent *library_readdir64(DIR *dir) {
  return reinterpret_cast<struct dirent *>(next_definition(&real_readdir64, "readdir64")(dir));
}

int library_closedir(DIR *dir) { return next_definition(&real_closedir, "closedir")(dir); }

int (*real_stat)(const char *, struct stat *);
int (*real_lstat)(const char *, struct stat *);

int library_stat(const char *path, struct stat *buf) {
  return next_definition(&real_stat, "stat")(path, buf);
}

int library_lstat(const char *path, struct stat *buf) {
  return next_definition(&real_lstat, "lstat")(path, buf);
}

}  // namespace

extern "C" {

char *getenv(const char *name) noexcept { return served_getenv(name, library_getenv); }

FILE *fopen(const char *path, const char *mode) { return served_fopen(path, mode, library_fopen); }

FILE *fopen64(const char *path, const char *mode) {
  return served_fopen(path, mode, library_fopen64);
}

char *realpath(const char *path, char *resolved) noexcept {
  return served_realpath(path, resolved, library_realpath);
}

// What realpath becomes in fortified code, with the buffer's size.
char *__realpath_chk(const char *path, char *resolved, size_t size) noexcept {
  checked_size = size;
  return served_realpath(path, resolved, library_realpath_chk);
}

int open(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int mode = os_open_mode(flags, rest);
  va_end(rest);
  return served_open(path, flags, mode, library_open);
}

int open64(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int mode = os_open_mode(flags, rest);
  va_end(rest);
  return served_open(path, flags, mode, library_open64);
}

int access(const char *path, int mode) noexcept {
  return served_access(path, mode, library_access);
}

DIR *opendir(const char *path) { return served_opendir(path, library_opendir); }

struct dirent *readdir(DIR *dir) {
  return served_readdir(dir, library_readdir);
}

// On the 64-bit systems that bindlet builds for, struct dirent64 is struct dirent.
struct dirent64 *readdir64(DIR *dir) {
  return reinterpret_cast<struct dirent64 *>(served_readdir(dir, library_readdir64));
}

int closedir(DIR *dir) { return served_closedir(dir, library_closedir); }

char *strerror(int error) noexcept { return served_strerror(error, library_strerror); }

int stat(const char *path, struct stat *buf) noexcept {
  return served_stat(path, buf, library_stat);
}

int lstat(const char *path, struct stat *buf) noexcept {
  return served_stat(path, buf, library_lstat);
}

// What the interpreter's library, built before the C library exported stat
// itself, calls instead: the version argument names the layout of struct
// stat, which is this system's own.
int __xstat(int, const char *path, struct stat *buf) noexcept {
  return served_stat(path, buf, library_stat);
}

int __lxstat(int, const char *path, struct stat *buf) noexcept {
  return served_stat(path, buf, library_lstat);
}
}
#endif
