// Files that the interpreter reads from the executable's memory. Routines: a
// folder that cannot exist on disk is put first in the interpreter's search
// for external routines, and the opens of that search in the folder are
// served from texts in memory. Data: the program's own opens (and stats and
// full paths) of a data file's path in the data folder are served, for
// reading only. The two never meet: the search is never served data, and
// the program's stream functions never a routine; everything else reaches
// the disk as ever.
#ifndef BINDLET_MEMORY_FILES_H
#define BINDLET_MEMORY_FILES_H

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

// Answers the name of a file in the served folder (no folder, as the search
// writes it) with its text and length, which stay valid until the process
// ends; false when there is no such file.
typedef bool (*memory_file_lookup)(const char *name, const char **text, size_t *length);

// Makes folder the served folder and lookup the way to its files. Returns
// false after its message when the executable was linked without the hooks
// that reach the interpreter's calls (see memory_files_hooks below), or the
// folder cannot be held.
bool serve_memory_files(const char *folder, memory_file_lookup lookup);

// Serves nothing any more.
void stop_serving_memory_files();

// A data file as the data folder's lookup answers for it.
struct memory_data_file {
  int index;  // what the opener takes
  unsigned long long size;
  long long modified;  // seconds since 1970
};

// Answers the name of a data file (its path after the data folder) with
// what it is; false when there is no such file.
typedef bool (*memory_data_lookup)(const char *name, memory_data_file *file);

// A new stream reading the index-th data file from its start; null with
// errno on failure.
typedef FILE *(*memory_data_open)(int index);

// Serves the data files of folder (the folder part of a path, with its last
// separator: "/usr/bin/"; "" for names alone) through lookup and open.
// Returns false after its message when the hooks are not linked or the
// folder cannot be held.
bool serve_memory_data(const char *folder, memory_data_lookup lookup, memory_data_open open);

// Serves no data any more.
void stop_serving_memory_data();

// True while routines or data are served.
bool memory_files_served();

// Says that the next read of the environment is the program's own (the
// interpreter's environment exit saw it coming: environment_exit.h), which
// never begins a routine search.
void expect_program_environment_read();

// The interpreter's calls, as the hooks hand them over, with the C library's
// own function for everything that is not served. Like the C functions they
// stand in for, they throw nothing, which lets hooks declared noexcept call
// them without the C++ runtime's exception support.
__attribute__((nothrow)) char *served_getenv(const char *name, char *(*real)(const char *));
__attribute__((nothrow)) FILE *served_fopen(const char *path, const char *mode,
                                            FILE *(*real)(const char *, const char *));
__attribute__((nothrow)) char *served_realpath(const char *path, char *resolved,
                                               char *(*real)(const char *, char *));
// stat and lstat: a data file is a regular file that no one may write.
__attribute__((nothrow)) int served_stat(const char *path, struct stat *buf,
                                         int (*real)(const char *, struct stat *));

// The data file that path names, for a system's own stat; false when it
// names none, or no data is served.
__attribute__((nothrow)) bool served_data_file(const char *path, memory_data_file *file);

// The same calls where the interpreter hands the routine search's own apart
// from the program's (the standalone interpreter, patched to, on Linux and
// Windows). The search's
// follow the search alone and are never served data; the program's are
// served data only, and never a routine.
__attribute__((nothrow)) char *search_getenv(const char *name, char *(*real)(const char *));
__attribute__((nothrow)) FILE *search_fopen(const char *path, const char *mode,
                                            FILE *(*real)(const char *, const char *));
__attribute__((nothrow)) char *search_realpath(const char *path, char *resolved,
                                               char *(*real)(const char *, char *));
__attribute__((nothrow)) FILE *data_fopen(const char *path, const char *mode,
                                          FILE *(*real)(const char *, const char *));
__attribute__((nothrow)) char *data_realpath(const char *path, char *resolved,
                                             char *(*real)(const char *, char *));

// The hooks: an executable linked with the interpreter's shared library
// defines getenv, fopen, realpath and the stat functions itself (memory_files_dynamic.cc, linked
// by -u bindlet_memory_files_dynamic). One linked with the standalone
// interpreter defines the functions through which its routine search reads
// the environment, opens and makes full paths, and wraps fopen, realpath and
// the stat functions for data (memory_files_static.cc, -u
// bindlet_memory_files_static and the linker's --wrap of each). On Windows,
// the interpreter's routine search calls the search's functions of
// memory_files_windows.cc (a patch, as for the standalone interpreter), and
// it is compiled to call that file's data hooks instead of the system's
// fopen, _fullpath and _stat64; every executable links them (-u
// bindlet_memory_files_windows). Whichever is linked defines its marker.
extern "C" const char bindlet_memory_files_dynamic[];
extern "C" const char bindlet_memory_files_static[];
extern "C" const char bindlet_memory_files_windows[];

#endif
