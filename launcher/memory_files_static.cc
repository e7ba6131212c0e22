// The hooks of an executable linked with the standalone interpreter, whose
// routine search reads the environment, opens its candidates and makes full
// paths through the bindlet_search_ functions defined here (a patch of its
// files.c), and through nothing else: only they reach the routines. The
// linker's --wrap of fopen, fopen64 and realpath (and of __realpath_chk,
// which realpath becomes in fortified code), of stat and lstat, their 64-bit
// names and the __xstat and __lxstat that an older C library's headers make
// of them, and of strerror, sends the program's own calls here for its data files, and
// __real_ names the C library's own.
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "memory_files.h"
#include "os.h"

extern "C" {

const char bindlet_memory_files_static[] = "static";

char *bindlet_search_getenv(const char *name);
FILE *bindlet_search_fopen(const char *path, const char *mode);
char *bindlet_search_fullpath(const char *path, char *resolved);

FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
char *__real_realpath(const char *path, char *resolved);
char *__real___realpath_chk(const char *path, char *resolved, size_t size);
int __real_stat(const char *path, struct stat *buf);
int __real_lstat(const char *path, struct stat *buf);
int __real_stat64(const char *path, struct stat *buf);
int __real_lstat64(const char *path, struct stat *buf);
char *__real_strerror(int error);
#ifndef _WIN32
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_access(const char *path, int mode);
DIR *__real_opendir(const char *path);
struct dirent *__real_readdir(DIR *dir);
struct dirent64 *__real_readdir64(DIR *dir);
int __real_closedir(DIR *dir);
#endif

char *bindlet_search_getenv(const char *name) { return search_getenv(name, getenv); }

// The interpreter is built for large files: its fopen is fopen64.
FILE *bindlet_search_fopen(const char *path, const char *mode) {
  return search_fopen(path, mode, __real_fopen64);
}

char *bindlet_search_fullpath(const char *path, char *resolved) {
  return search_realpath(path, resolved, __real_realpath);
}

FILE *__wrap_fopen(const char *path, const char *mode) {
  return data_fopen(path, mode, __real_fopen);
}

FILE *__wrap_fopen64(const char *path, const char *mode) {
  return data_fopen(path, mode, __real_fopen64);
}

char *__wrap_realpath(const char *path, char *resolved) {
  return data_realpath(path, resolved, __real_realpath);
}

// The buffer's size is checked as the C library checks it, which takes
// nothing smaller than PATH_MAX.
static size_t checked_size;
static char *checked_realpath(const char *path, char *resolved) {
  return __real___realpath_chk(path, resolved, checked_size);
}

char *__wrap___realpath_chk(const char *path, char *resolved, size_t size) {
  checked_size = size;
  return data_realpath(path, resolved, checked_realpath);
}

int __wrap_stat(const char *path, struct stat *buf) { return served_stat(path, buf, __real_stat); }

int __wrap_lstat(const char *path, struct stat *buf) {
  return served_stat(path, buf, __real_lstat);
}

// What an interpreter built for large files calls; on the 64-bit systems
// that bindlet builds for, struct stat64 is struct stat.
int __wrap_stat64(const char *path, struct stat *buf) {
  return served_stat(path, buf, __real_stat64);
}

int __wrap_lstat64(const char *path, struct stat *buf) {
  return served_stat(path, buf, __real_lstat64);
}

// The version argument names this system's own layout of struct stat.
int __wrap___xstat(int, const char *path, struct stat *buf) {
  return served_stat(path, buf, __real_stat);
}

int __wrap___lxstat(int, const char *path, struct stat *buf) {
  return served_stat(path, buf, __real_lstat);
}

char *__wrap_strerror(int error) { return served_strerror(error, __real_strerror); }

#ifndef _WIN32
// What regutil's file functions call (its SysFileTree and SysFileSearch).
int __wrap_open(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int mode = os_open_mode(flags, rest);
  va_end(rest);
  return served_open(path, flags, mode, __real_open);
}

int __wrap_open64(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int mode = os_open_mode(flags, rest);
  va_end(rest);
  return served_open(path, flags, mode, __real_open64);
}

int __wrap_access(const char *path, int mode) { return served_access(path, mode, __real_access); }

DIR *__wrap_opendir(const char *path) { return served_opendir(path, __real_opendir); }

struct dirent *__wrap_readdir(DIR *dir) {
  return served_readdir(dir, __real_readdir);
}

static struct dirent *real_readdir64(DIR *dir) {
  return reinterpret_cast<struct dirent *>(__real_readdir64(dir));
}

// On the 64-bit systems that bindlet builds for, struct dirent64 is struct dirent.
struct dirent64 *__wrap_readdir64(DIR *dir) {
  return reinterpret_cast<struct dirent64 *>(served_readdir(dir, real_readdir64));
}

int __wrap_closedir(DIR *dir) { return served_closedir(dir, __real_closedir); }
#endif
}
