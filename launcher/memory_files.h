// Files that the interpreter reads from the executable's memory. Routines: a
// folder that cannot exist on disk is put first in the interpreter's search
// for external routines, and the opens of that search in the folder are
// served from texts in memory (memory_files.cc). Data: the program's own
// opens (and stats and full paths) of a data file's path in the data folder,
// in any spelling that the system takes for it, are served, for reading only
// (memory_data.h). The two never meet: the search is never served data, and
// the program's stream functions never a routine; everything else reaches
// the disk as ever. The program itself, where the interpreter reads it as
// a file, is served once, before it runs (serve_program_file).
#ifndef BINDLET_LAUNCHER_MEMORY_FILES_H
#define BINDLET_LAUNCHER_MEMORY_FILES_H

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#include "memory_data.h"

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

// The program itself as a file, for an interpreter that reads it as one
// (RexxStart without its text): the next open for reading of path, the name
// the interpreter was given, reads the length bytes at text, pages of
// os_new_pages of size bytes that the stream owns from then on and reads
// once (os_read_once_stream), and the full path then asked of path is path
// itself. Once: any later open of path reaches what it reached before.
// False when the stream cannot be had; text is then still the caller's.
bool serve_program_file(const char *path, char *text, size_t length, size_t size);

// Ends serving the program, once the interpreter is done with it: the
// stream is closed, which hands its text back, where the interpreter has not
// closed it (never opened, or left open by an error in the program).
void stop_serving_program_file();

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
// The same calls where the interpreter hands the routine search's own apart
// from the program's (the standalone interpreter, patched to, on Linux and
// Windows). The search's follow the search alone and are never served data;
// the program's are data_fopen and data_realpath (memory_data.h).
__attribute__((nothrow)) char *search_getenv(const char *name, char *(*real)(const char *));
__attribute__((nothrow)) FILE *search_fopen(const char *path, const char *mode,
                                            FILE *(*real)(const char *, const char *));
__attribute__((nothrow)) char *search_realpath(const char *path, char *resolved,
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
